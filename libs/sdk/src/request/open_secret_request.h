#pragma once
#include <memory>

#include "request/network_request.h"
#include "request/node_message_conversion.h"

namespace velmora {

// Opens a secret folder by its authentication value (key material 15) or by its root node
// (node id 2), then its file system (with key material 14, or the secret key of key material
// 6 already at hand) and loads its nodes, the root named with the action's text 5.
class OpenSecretRequest : public NetworkRequest {
public:
    explicit OpenSecretRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    std::shared_ptr<FilesystemData> filesystem_;
    std::shared_ptr<EncryptedNodeList> nodes_;
};

}  // namespace velmora
