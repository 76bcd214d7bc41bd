#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/error.h"

namespace velmora {

class EncryptedNodeData;
class MutableActionData;
class MutableNodeData;
class MutableTransferData;
class NetworkRequest;
class NodeData;
class Request;

// The service requests of transfers, typed: each function builds a request as the service
// expects it, and each answer function reads a finished request into values. The request
// classes carry their inputs and answers in action data of their own; that action data is
// filled and read here only.

// The answer to a transfer link request.
struct TransferLinkAnswer {
    // The request's error.
    Error error;
    // The transfer link, when the answer carried one.
    std::optional<std::string> link;
    // The file size the service names (a download link's answer).
    std::int64_t size = 0;
    // The node's encrypted attributes (a download link's answer), when given.
    std::optional<std::vector<std::uint8_t>> attributes;
};

// The upload link for `record`: its file, its parent folder (the record's node id), its size.
std::shared_ptr<NetworkRequest> uploadLinkRequest(
    const std::shared_ptr<MutableTransferData>& record);
// The download link for `record`'s node; a record of an action that reads through a share link
// names the node by the link's public handle.
std::shared_ptr<NetworkRequest> downloadLinkRequest(
    const std::shared_ptr<MutableTransferData>& record);
// The download link for a streaming read: the node, link flag, public handle and session of the
// reader's action `reader`, under the reader's id. The reader's action is not touched.
std::shared_ptr<NetworkRequest> streamLinkRequest(const MutableActionData& reader);
// An upload or download link request's answer; kUnknownError without action data.
TransferLinkAnswer linkAnswer(const Request& request);

// The answer to a fingerprint lookup: the node the service holds under the fingerprint.
struct FingerprintAnswer {
    Error error;
    std::shared_ptr<MutableNodeData> node;
};

// Looks for a node of `record`'s content by its keyed fingerprint; a sparse-hash lookup
// (`identical` false) also names the file's size.
std::shared_ptr<NetworkRequest> fingerprintRequest(
    const std::shared_ptr<MutableTransferData>& record, std::vector<std::uint8_t> fingerprint,
    bool identical);
FingerprintAnswer fingerprintAnswer(const Request& request);

// The answer to a node request: the request's error and the node it names (for a creation, the
// first node the service created); null when it named none.
struct NodeAnswer {
    Error error;
    std::shared_ptr<NodeData> node;
    // The created node as a writable node; null when there is none.
    std::shared_ptr<MutableNodeData> mutableNode() const;
};

// Adds the encrypted `nodes` under `parent`; `record` is the transfer they belong to, if any.
std::shared_ptr<NetworkRequest> addNodesRequest(
    std::uint64_t parent, std::shared_ptr<std::vector<std::shared_ptr<EncryptedNodeData>>> nodes,
    std::uint64_t clientId, const std::shared_ptr<MutableTransferData>& record);
// Loads the children of `folder` (one level) into the cache; the answer names the folder.
std::shared_ptr<NetworkRequest> childrenRequest(std::shared_ptr<MutableNodeData> folder);
// Stores `node`'s new encrypted attributes and `extraNumber` as its extra number.
std::shared_ptr<NetworkRequest> nodeAttributesRequest(std::shared_ptr<MutableNodeData> node,
                                                      const std::vector<std::uint8_t>& attributes,
                                                      std::int32_t extraNumber,
                                                      std::uint64_t clientId);
// The answer of any of the node requests above.
NodeAnswer nodeAnswer(const Request& request);

}  // namespace velmora
