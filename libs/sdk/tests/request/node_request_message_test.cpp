// What the node, listing and secret folder requests send, read back from their messages.
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <memory>

#include "GetNodesMessage_generated.h"
#include "OpenSecretMessage_generated.h"
#include "RenameNodeMessage_generated.h"
#include "RewriteKeysMessage_generated.h"
#include "database/encrypted_node_data.h"
#include "request/add_nodes_request.h"
#include "request/get_nodes_request.h"
#include "request/node_change_event.h"
#include "request/open_secret_request.h"
#include "request/rename_node_request.h"
#include "request/rewrite_keys_request.h"
#include "support/c_library_allocator.h"
#include "support/take_message.h"
#include "velmora/mutable_action_data.h"
#include "wire_fields.h"

namespace velmora {
namespace {

// As the cases show, a nonzero mode is sent alone, with parent, node and levels all 0. Otherwise a
// nonzero `NodeId3` goes out as the parent, together with the levels. Failing that, `NodeId2` goes
// out as the single node with no levels. With all of them zero, everything is 0, which asks for
// the whole account. `api` is 1 in every case.
TEST(NodeRequestMessages, GetNodesAsksForOneOfModeFolderNodeOrAccount) {
    const struct {
        const char* name;
        std::uint64_t node2, node3;
        std::int32_t mode;
        std::int64_t levels;
        std::uint64_t parent, node;
        std::uint32_t sentLevels, sentMode;
    } cases[] = {
        {"mode wins", 5, 6, 3, 2, 0, 0, 0, 3},
        {"folder with levels", 0, 6, 0, 2, 6, 0, 2, 0},
        {"one node", 5, 0, 0, 2, 0, 5, 0, 0},
        {"whole account", 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // `NodeId2` is the node, `NodeId3` the folder, `Number2` the mode and `Number8` the
        // levels.
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(c.node2);
        action->setNodeId3(c.node3);
        action->setNumber2(c.mode);
        action->setNumber8(c.levels);
        GetNodesRequest request(action);
        const auto bytes = test::takeMessage(request);
        const auto* message = flatbuffers::GetSizePrefixedRoot<GetNodesMessage>(bytes.data());
        EXPECT_EQ(message->parent(), c.parent) << c.name;
        EXPECT_EQ(message->node(), c.node) << c.name;
        EXPECT_EQ(message->levels(), c.sentLevels) << c.name;
        EXPECT_EQ(message->mode(), c.sentMode) << c.name;
        EXPECT_EQ(message->api(), 1) << c.name;
    }
}

TEST(NodeRequestMessages, OpenSecretSendsTheAuthenticationValueOrTheNode) {
    for (bool withAuth : {true, false}) {
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(77);
        // Key slot 15 holds the authentication value; when it is set, the node is sent as 0
        // instead of 77.
        if (withAuth) action->setKeyMaterial(15, std::vector<std::uint8_t>{1, 2});
        OpenSecretRequest request(action);
        const auto bytes = test::takeMessage(request);
        const auto* message = flatbuffers::GetSizePrefixedRoot<OpenSecretMessage>(bytes.data());
        EXPECT_EQ(message->auth() != nullptr, withAuth);
        EXPECT_EQ(message->node(), withAuth ? 0u : 77u);
    }
}

// `Number1` of -2 must reach the 64-bit extra number as 0xFFFFFFFFFFFFFFFE, sign-extended, not as
// 0x00000000FFFFFFFE. Key slot 5 holds the attributes.
TEST(NodeRequestMessages, RenameSendsAttributesOnlyWhenSetAndTheNumberSignExtended) {
    for (bool withAttributes : {true, false}) {
        auto action = std::make_shared<MutableActionData>(0);
        action->setNodeId2(8);
        action->setNumber1(-2);
        if (withAttributes) action->setKeyMaterial(5, std::vector<std::uint8_t>{3});
        // 0x4200 is the client id, carried to the message unchanged.
        RenameNodeRequest request(action, 0x4200);
        const auto bytes = test::takeMessage(request);
        const auto* message = flatbuffers::GetSizePrefixedRoot<RenameNodeMessage>(bytes.data());
        EXPECT_EQ(test::hasField(reinterpret_cast<const flatbuffers::Table*>(message),
                                 RenameNodeMessage::VT_ATTRIBUTES),
                  withAttributes);
        EXPECT_EQ(message->extraNumber(), 0xFFFFFFFFFFFFFFFEull);
        EXPECT_EQ(message->clientId(), 0x4200u);
        EXPECT_EQ(message->node(), 8u);
    }
}

// Parent, type, size and attributes are set on the node but must stay off the wire. Only the
// handle from the id, the scheme as `crypto`, the filesystem and the two keys are written.
TEST(NodeRequestMessages, RewriteKeysSendsOnlyIdSchemeFilesystemAndTheTwoKeys) {
    auto node = std::make_shared<EncryptedNodeData>();
    node->setId(31);
    node->setScheme(1);
    node->setFilesystem(32768);
    node->setParent(4);
    node->setType(20);
    node->setSize(99);
    const std::vector<std::uint8_t> key{5, 6};
    node->setEncryptedNodeKey(key.data(), key.size());
    node->setEncryptedChildKey(key.data(), key.size());
    node->setEncryptedAttributes(key.data(), key.size());
    // The request takes a null action, a list of one node and client id 0x900.
    RewriteKeysRequest request(nullptr, std::make_shared<EncryptedNodeList>(EncryptedNodeList{node}), 0x900);
    const auto bytes = test::takeMessage(request);
    const auto* message = flatbuffers::GetSizePrefixedRoot<RewriteKeysMessage>(bytes.data());
    EXPECT_EQ(message->clientId(), 0x900u);
    ASSERT_EQ(message->nodes()->size(), 1u);
    const NodeMessage* table = message->nodes()->Get(0);
    EXPECT_EQ(table->handle(), 31u);
    EXPECT_EQ(table->crypto(), 1);
    EXPECT_EQ(table->filesystem(), 32768u);
    EXPECT_EQ(table->nodekey()->size(), 2u);
    EXPECT_EQ(table->childkey()->size(), 2u);
    const auto* raw = reinterpret_cast<const flatbuffers::Table*>(table);
    for (auto field : {NodeMessage::VT_PARENT, NodeMessage::VT_TYPE, NodeMessage::VT_SIZE, NodeMessage::VT_ATTRIBUTES}) {
        EXPECT_FALSE(test::hasField(raw, field)) << field;
    }
}

// A message of a whole tree is built and sent from storage mapped apart by the library: freed
// through the C library instead, its blocks would raise that allocator's mapping and trim
// bounds for the whole process, and the loop threads' heaps would keep tens of MiB resident.
TEST(NodeRequestMessages, AWholeTreesMessageLiesOutsideTheCLibrarysHeaps) {
    // With a sanitizer's allocator in place, `mallinfo2` would not see the allocations, so the
    // check would mean nothing.
    if (!test::kCLibraryAllocator) GTEST_SKIP() << "the sanitizers' allocators take the place of the C library's";
    // A 4 MiB key makes each message at least that large, big enough to show up in the C library's
    // counters.
    constexpr std::size_t kKeyBytes = std::size_t{4} << 20;
    auto node = std::make_shared<EncryptedNodeData>();
    node->setId(31);
    const std::vector<std::uint8_t> key(kKeyBytes, 7);
    node->setEncryptedNodeKey(key.data(), key.size());
    const auto nodes = std::make_shared<EncryptedNodeList>(EncryptedNodeList{node});
    // Sums glibc's bytes in use in its heaps (`uordblks`) and in its separately mapped blocks
    // (`hblkhd`).
    const auto heldByTheCLibrary = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    struct Case {
        const char* what;
        std::function<std::unique_ptr<NetworkRequest>()> make;
    };
    const Case cases[] = {
        {"add nodes", [&] { return std::make_unique<AddNodesRequest>(nullptr, nodes, 0x900); }},
        {"rewrite keys", [&] { return std::make_unique<RewriteKeysRequest>(nullptr, nodes, 0x900); }},
    };
    for (const Case& c : cases) {
        const std::size_t before = heldByTheCLibrary();
        const auto request = c.make();
        const std::size_t with = heldByTheCLibrary();
        // Checking the size while the request still holds its message ensures the storage exists
        // at the moment of measurement.
        ASSERT_GE(request->getMessage()->getSize(), kKeyBytes) << c.what;
        // The bound is a quarter of the key, 1 MiB; a message built in C library storage would add
        // at least 4 MiB.
        EXPECT_LT(with, before + kKeyBytes / 4) << c.what;
    }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(NodeNames, ANulCutsTheNameThere) {
    using namespace std::string_literals;
    const struct {
        std::string name;
        std::string kept;
    } cases[] = {{"plain", "plain"}, {"..", ".."}, {"/x", "/x"}, {"ab\0cd"s, "ab"}, {"\0x"s, ""}, {"", ""}};
    // Only the first NUL ends the name: "ab\0cd" keeps "ab" and "\0x" becomes empty, while ".."
    // and "/x" pass through as they are.
    for (const auto& c : cases) EXPECT_EQ(nameAsText(c.name), c.kept);
}

}  // namespace
}  // namespace velmora
