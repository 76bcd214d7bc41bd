/*
 * Converts node and file-system records to and from their FlatBuffers wire tables.
 * createNodeMessage writes an EncryptedNodeData into a caller's builder. getEncryptedNode and
 * getFilesystem build new heap records from a parsed table, and the two list functions pass each
 * element of a wire vector through them in order. Two local helpers handle optional byte fields.
 * bytesOf turns a missing buffer into a null offset that the writer tests before adding a field,
 * and copyOf turns a missing wire vector into a null pointer that the reader tests before setting
 * a key.
 */
#include "request/node_message_conversion.h"

#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "velmora/log_site.h"
#include "velmora/node_data.h"

namespace velmora {
namespace {

using WireBytes = flatbuffers::Vector<std::uint8_t>;

// Offset 0 is the null offset, so IsNull on the result is true; createNodeMessage relies on that
// to leave the field out.
flatbuffers::Offset<WireBytes> bytesOf(flatbuffers::FlatBufferBuilder& fbb,
                                       const std::vector<std::uint8_t>* bytes) {
    if (bytes == nullptr) {
        return 0;
    }
    return fbb.CreateVector(*bytes);
}

// Copies into an owned vector so the record outlives the response buffer. An absent vector gives
// null rather than an empty vector, which lets getFilesystem leave the key unset.
std::unique_ptr<std::vector<std::uint8_t>> copyOf(const WireBytes* bytes) {
    if (bytes == nullptr) {
        return nullptr;
    }
    return std::make_unique<std::vector<std::uint8_t>>(bytes->begin(), bytes->end());
}

}  // namespace

flatbuffers::Offset<NodeMessage> createNodeMessage(flatbuffers::FlatBufferBuilder& fbb,
                                                   const EncryptedNodeData& node) {
    // The token pointer itself is kept, not only its offset, because the choice between token and
    // handle below tests it.
    const auto* token = node.getUploadToken();
    const auto tokenOffset = bytesOf(fbb, token);
    // A record to be sent always carries these two, possibly empty.
    static const std::vector<std::uint8_t> none;
    // Because the shared empty vector stands in for a missing buffer, these two offsets are never
    // null and are added without a test.
    const auto childKey =
        bytesOf(fbb, node.getEncryptedChildKey() ? node.getEncryptedChildKey() : &none);
    const auto attributes =
        bytesOf(fbb, node.getEncryptedAttributes() ? node.getEncryptedAttributes() : &none);
    const auto fingerprint = bytesOf(fbb, node.getEncryptedFingerprint());
    const auto nodeKey = bytesOf(fbb, node.getEncryptedNodeKey());
    const auto extraData = bytesOf(fbb, node.getExtraData());
    const auto pubhandle = bytesOf(fbb, node.getPublicHandle());

    // Every vector was created above because a FlatBuffers builder cannot create vectors while a
    // table is open; any new byte field must also be written before this line.
    NodeMessageBuilder message(fbb);
    // When there is a token the handle field is left out, so the receiver reads its default.
    if (token != nullptr) {
        message.add_token(tokenOffset);
    } else {
        message.add_handle(node.getId());
    }
    message.add_parent(node.getParent());
    message.add_type(static_cast<std::int8_t>(node.getType()));
    message.add_size(static_cast<std::uint64_t>(node.getSize()));
    message.add_filesystem(node.getFilesystem());
    message.add_childkey(childKey);
    message.add_attributes(attributes);
    message.add_extraNumber(static_cast<std::uint64_t>(node.getExtraNumber()));
    if (!fingerprint.IsNull())
        message.add_fingerprint(fingerprint);
    if (!nodeKey.IsNull())
        message.add_nodekey(nodeKey);
    if (!extraData.IsNull())
        message.add_extraData(extraData);
    if (!pubhandle.IsNull())
        message.add_pubhandle(pubhandle);
    return message.Finish();
}

std::shared_ptr<EncryptedNodeData> getEncryptedNode(const NodeMessage& message) {
    auto node = std::make_shared<EncryptedNodeData>();
    // Scalars missing from the table read as their schema defaults, so each scalar setter runs
    // without a presence test.
    node->setId(message.handle());
    node->setType(message.type());
    node->setScheme(message.crypto());
    node->setShared(message.shared());
    node->setSize(static_cast<std::int64_t>(message.size()));
    node->setParent(message.parent());
    node->setFilesystem(message.filesystem());
    node->setCtime(message.ctime());
    // The attributes carry the node's own modification time.
    node->setMtime(message.ctime());
    node->setFull(message.full());
    node->setExtraNumber(static_cast<std::int64_t>(message.extraNumber()));
    if (const auto* v = message.nodekey())
        node->setEncryptedNodeKey(v->data(), v->size());
    if (const auto* v = message.childkey())
        node->setEncryptedChildKey(v->data(), v->size());
    if (const auto* v = message.attributes())
        node->setEncryptedAttributes(v->data(), v->size());
    if (const auto* v = message.fingerprint())
        node->setEncryptedFingerprint(v->data(), v->size());
    if (const auto* v = message.metadata())
        node->setMetadata(v->data(), v->size());
    if (const auto* v = message.extraData())
        node->setExtraData(v->data(), v->size());
    if (const auto* v = message.pubhandle())
        node->setPubhandle(v->data(), v->size());
    return node;
}

std::shared_ptr<EncryptedNodeList> getEncryptedNodes(
    const flatbuffers::Vector<flatbuffers::Offset<NodeMessage>>* messages) {
    auto nodes = std::make_shared<EncryptedNodeList>();
    std::size_t files = 0;
    if (messages != nullptr) {
        // Reserving the wire count up front means the pushes below never reallocate.
        nodes->reserve(messages->size());
        for (const NodeMessage* message : *messages) {
            // Only kNodeFile counts as a file and the folder count is the remainder, which cannot
            // underflow because files never exceeds the list size: 7 nodes with 3 files log 7, 3
            // and 4.
            files += message->type() == kNodeFile ? 1 : 0;
            nodes->push_back(getEncryptedNode(*message));
        }
    }
    logAt("getEncryptedNodes", spdlog::level::debug, "Parsed {} nodes ({} files and {} folders)",
          nodes->size(), files, nodes->size() - files);
    return nodes;
}

std::shared_ptr<FilesystemData> getFilesystem(const FilesystemMessage& message) {
    auto filesystem = std::make_shared<FilesystemData>();
    filesystem->setId(message.handle());
    filesystem->setType(message.type());
    filesystem->setCrypto(message.crypto());
    // The keys are set only when present, so a table without a node key leaves the record's key as
    // the constructor made it.
    if (auto key = copyOf(message.nodekey()))
        filesystem->setNodeKey(std::move(key));
    if (auto key = copyOf(message.filesystemKey()))
        filesystem->setFilesystemKey(std::move(key));
    filesystem->setSource(message.source());
    filesystem->setTarget(message.target());
    filesystem->setPermissions(message.permissions());
    filesystem->setCtime(message.ctime());
    return filesystem;
}

std::shared_ptr<FilesystemList> getFilesystems(
    const flatbuffers::Vector<flatbuffers::Offset<FilesystemMessage>>* messages) {
    auto filesystems = std::make_shared<FilesystemList>();
    // A null vector yields an empty list rather than null, so callers can iterate it without a
    // check.
    if (messages != nullptr) {
        for (const FilesystemMessage* message : *messages) {
            filesystems->push_back(getFilesystem(*message));
        }
    }
    return filesystems;
}

}  // namespace velmora
