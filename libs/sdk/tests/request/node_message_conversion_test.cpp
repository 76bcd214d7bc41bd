// The node and file-system tables to and from records: what is written and left out (read back
// by flatc from the schema, independently of the generated code), and what absent fields give.
#include <gtest/gtest.h>

#include <fstream>

#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "request/node_message_conversion.h"
#include "support/command_output.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "velmora/node_data.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// flatc's JSON of a NodeMessage written by createNodeMessage, spaces removed.
std::string flatcJson(const EncryptedNodeData& node) {
    // Finishes with the `NodeMessage` as a plain root, with no size prefix or identifier, which is
    // the form flatc's `--raw-binary` and `--root-type` read.
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(createNodeMessage(fbb, node));
    test::TempFolder folder;
    // flatc writes node.json into the current directory, hence the `cd` into the temporary folder
    // before it runs.
    std::ofstream(folder.file("node.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
    // flatc's JSON leaves out absent fields and scalars equal to their schema default, so the text
    // shows what `createNodeMessage` wrote with a non-default value. `tr` then strips spaces and
    // newlines.
    return test::commandOutput("cd '" + folder.path().string() +
                               "' && flatc --json --strict-json --raw-binary --root-type velmora.NodeMessage '" +
                               VELMORA_TEST_SOURCE_DIR "/libs/sdk/schemas/NodeMessage.fbs' -- node.bin && "
                               "tr -d ' \\n' < node.json");
}

TEST(NodeMessageConversion, WrittenFieldsAsFlatcReadsThem) {
    const Bytes token{7, 7};
    const Bytes key{1, 2, 3};
    struct Case {
        const char* name;
        std::uint64_t id;
        std::int32_t type;
        bool withToken;
        bool withKeys;
        const char* json;
    };
    const Case cases[] = {
        // The token replaces the handle; child key and attributes are always there.
        {"token", 99, 20, true, false,
         R"({"token":[7,7],"parent":5,"type":20,"childkey":[],"filesystem":32768,"attributes":[],"size":12,"extraNumber":3})"},
        {"handle", 99, 21, false, true,
         R"({"handle":99,"pubhandle":[1,2,3],"parent":5,"type":21,"nodekey":[1,2,3],"childkey":[1,2,3],"filesystem":32768,"attributes":[1,2,3],"fingerprint":[1,2,3],"size":12,"extraNumber":3})"},
        // Id 0 and type -1 are defaults: left out.
        {"defaults", 0, -1, false, false,
         R"({"parent":5,"childkey":[],"filesystem":32768,"attributes":[],"size":12,"extraNumber":3})"},
    };
    // Every case sets ctime 100 and scheme 1, yet neither appears in any expected JSON, so
    // `createNodeMessage` does not write them.
    for (const Case& c : cases) {
        EncryptedNodeData node;
        node.setId(c.id);
        node.setType(c.type);
        node.setParent(5);
        node.setSize(12);
        node.setFilesystem(32768);
        node.setExtraNumber(3);
        node.setCtime(100);
        node.setScheme(1);
        // In the token case the handle is missing from the JSON although the id is 99.
        if (c.withToken) node.setUploadToken(token.data(), token.size());
        // The same three bytes fill the node key, child key, attributes, fingerprint and public
        // handle. Without them, the child key and attributes still appear as `[]`.
        if (c.withKeys) {
            node.setEncryptedNodeKey(key.data(), key.size());
            node.setEncryptedChildKey(key.data(), key.size());
            node.setEncryptedAttributes(key.data(), key.size());
            node.setEncryptedFingerprint(key.data(), key.size());
            node.setPubhandle(key.data(), key.size());
        }
        EXPECT_EQ(flatcJson(node), c.json) << c.name;
    }
}

TEST(NodeMessageConversion, ReadingFillsTheRecordAndCountsFilesAndFolders) {
    test::LogCapture log;
    flatbuffers::FlatBufferBuilder fbb;
    const Bytes attributes{9, 8};
    const auto attributesOffset = fbb.CreateVector(attributes);
    std::vector<flatbuffers::Offset<NodeMessage>> tables;
    // The assertions below show what the positional values become: id 1, parent 2, type 20, scheme
    // 1, shared, filesystem 32768, the attributes, ctime 100, size 5, full and extra number 7.
    // Only one 100 is passed, yet both ctime and mtime read 100.
    tables.push_back(CreateNodeMessage(fbb, 1, 0, 0, 2, 20, 1, true, 0, 0, 32768, attributesOffset, 0, 0, 100, 5, true, 7));
    // Type 21 here is counted among the folders; in this set only type 20 counts as a file.
    tables.push_back(CreateNodeMessage(fbb, 2, 0, 0, 1, 21));
    // No type: -1, counted as a folder.
    NodeMessageBuilder untyped(fbb);
    untyped.add_handle(3);
    tables.push_back(untyped.Finish());
    // The vector itself is the buffer's root, with no enclosing table.
    fbb.Finish(fbb.CreateVector(tables));
    const auto* vector = flatbuffers::GetRoot<flatbuffers::Vector<flatbuffers::Offset<NodeMessage>>>(fbb.GetBufferPointer());
    const auto nodes = getEncryptedNodes(vector);
    ASSERT_EQ(nodes->size(), 3u);
    const auto& file = *(*nodes)[0];
    EXPECT_EQ(file.getId(), 1u);
    EXPECT_EQ(file.getParent(), 2u);
    EXPECT_EQ(file.getType(), 20);
    EXPECT_EQ(file.getScheme(), 1);
    EXPECT_TRUE(file.isShared());
    EXPECT_EQ(file.getCtime(), 100);
    EXPECT_EQ(file.getMtime(), 100);
    EXPECT_EQ(file.getSize(), 5);
    EXPECT_TRUE(file.isFull());
    EXPECT_EQ(file.getExtraNumber(), 7);
    ASSERT_TRUE(file.getEncryptedAttributes());
    EXPECT_EQ(*file.getEncryptedAttributes(), attributes);
    // An absent node key reads as `nullptr`, not as an empty vector, while the present attributes
    // come back whole.
    EXPECT_EQ(file.getEncryptedNodeKey(), nullptr);
    // The table built without a type reads -1 and is the second of the two folders counted in the
    // log line.
    EXPECT_EQ((*nodes)[2]->getType(), -1);
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Parsed 3 nodes (1 files and 2 folders)"));
    // A null vector gives an empty list rather than a null one, and still logs the zero counts.
    EXPECT_TRUE(getEncryptedNodes(nullptr)->empty());
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Parsed 0 nodes (0 files and 0 folders)"));
}

TEST(NodeMessageConversion, FilesystemKeysStayUnsetWhenAbsent) {
    flatbuffers::FlatBufferBuilder fbb;
    const Bytes key{4, 4};
    const auto keyOffset = fbb.CreateVector(key);
    // The first value packs the root id above the low 15 bits and the index below them: (9 << 15)
    // | 3 = 294915 reads back as root 9, index 3. The key passed in the fifth place comes back as
    // the filesystem key, not the node key.
    std::vector<flatbuffers::Offset<FilesystemMessage>> tables{
        CreateFilesystemMessage(fbb, (std::uint64_t{9} << 15) | 3, 6, 1, 0, keyOffset, 11, 12, 3, 77),
        CreateFilesystemMessage(fbb, 5)};
    fbb.Finish(fbb.CreateVector(tables));
    const auto* vector =
        flatbuffers::GetRoot<flatbuffers::Vector<flatbuffers::Offset<FilesystemMessage>>>(fbb.GetBufferPointer());
    const auto list = getFilesystems(vector);
    ASSERT_EQ(list->size(), 2u);
    const auto& secret = *(*list)[0];
    EXPECT_EQ(secret.getRootId(), 9u);
    EXPECT_EQ(secret.getIndex(), 3);
    EXPECT_EQ(secret.getType(), 6);
    EXPECT_EQ(secret.getCrypto(), 1);
    EXPECT_EQ(secret.getNodeKey(), nullptr);
    ASSERT_TRUE(secret.getFilesystemKey());
    EXPECT_EQ(*secret.getFilesystemKey(), key);
    EXPECT_EQ(secret.getSource(), 11u);
    EXPECT_EQ(secret.getTarget(), 12u);
    EXPECT_EQ(secret.getPermissions(), 3);
    EXPECT_EQ(secret.getCtime(), 77);
    // A table holding only its first value reads type -1.
    EXPECT_EQ((*list)[1]->getType(), -1);
    EXPECT_TRUE(getFilesystems(nullptr)->empty());
}

}  // namespace
}  // namespace velmora
