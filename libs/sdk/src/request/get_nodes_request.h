#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "request/network_request.h"
#include "request/node_message_conversion.h"

namespace velmora {

struct GetNodesResponse;

// Loads nodes from the server into the cache: by mode (number 2), one folder with its children
// (node id 3, optionally number 8 levels deep), one node (node id 2), or the whole account. A
// whole-account load replaces nothing: it adds the file systems and nodes inside one cache
// transaction with the account status and event link it brings, then publishes kEventAccountReady.
// When the batch's events transaction is already open, the load joins it (the status request that
// ends the batch commits it).
class GetNodesRequest : public NetworkRequest {
public:
    explicit GetNodesRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

protected:
    bool keepsResponse() const override;

private:
    void loadAccount(ApiManager& manager);

    // A node or folder load: its nodes, made from the answer.
    std::shared_ptr<EncryptedNodeList> nodes_;
    // A whole-account load: the answer, in storage of its own (the one copy taken of it),
    // whose nodes (then contacts) the cache makes one at a time as it stores them; a tree in
    // encrypted node objects would take several times the answer's size.
    std::shared_ptr<const HeldResponse> answer_;
    const GetNodesResponse* answerRoot_ = nullptr;
    std::size_t answerNodes_ = 0;
    std::shared_ptr<FilesystemList> filesystems_;
    std::string link_;
    std::uint64_t accountStatus_ = 0;
};

}  // namespace velmora
