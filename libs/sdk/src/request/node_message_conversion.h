#pragma once
#include <memory>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "FilesystemMessage_generated.h"
#include "NodeMessage_generated.h"

namespace velmora {

class EncryptedNodeData;
class FilesystemData;

using EncryptedNodeList = std::vector<std::shared_ptr<EncryptedNodeData>>;
using FilesystemList = std::vector<std::shared_ptr<FilesystemData>>;

// The node and file-system tables that many messages and responses carry, to and from the
// records of the node cache. None of the conversions fails: absent fields take their defaults
// and absent byte vectors leave the record's buffer unset. Byte vectors are copied, so the
// response buffer may go once the records are made.

// Writes `node` as a NodeMessage into `fbb` (the byte vectors first, then the table). The
// upload token, when there is one, is sent instead of the id. Scalars equal to their default
// are left out; crypto, shared, metadata, ctime and full are never written.
flatbuffers::Offset<NodeMessage> createNodeMessage(flatbuffers::FlatBufferBuilder& fbb,
                                                   const EncryptedNodeData& node);

// A new record from one table; its creation and modification times are both `ctime`.
std::shared_ptr<EncryptedNodeData> getEncryptedNode(const NodeMessage& message);
// A new list in vector order (empty for none); logs "Parsed {} nodes ({} files and {}
// folders)", a node without a type counting as a folder.
std::shared_ptr<EncryptedNodeList> getEncryptedNodes(
    const flatbuffers::Vector<flatbuffers::Offset<NodeMessage>>* messages);

std::shared_ptr<FilesystemData> getFilesystem(const FilesystemMessage& message);
// A new list in vector order; empty when the vector is absent.
std::shared_ptr<FilesystemList> getFilesystems(
    const flatbuffers::Vector<flatbuffers::Offset<FilesystemMessage>>* messages);

}  // namespace velmora
