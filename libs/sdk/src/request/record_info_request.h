#pragma once
#include <memory>
#include <string>

#include "request/network_request.h"
#include "request/node_message_conversion.h"

namespace velmora {

// Fetches a record and its files through the record's public handle (key material 12): the
// record, decrypted with its key (key material 1), becomes the action's node, its files the
// node list; the record's target goes to text 5.
class RecordInfoRequest : public NetworkRequest {
public:
    explicit RecordInfoRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    std::int32_t error_ = 0;
    std::shared_ptr<EncryptedNodeList> nodes_ = std::make_shared<EncryptedNodeList>();
    std::string target_;
};

}  // namespace velmora
