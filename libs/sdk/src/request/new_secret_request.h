#pragma once
#include <memory>

#include "request/network_request.h"
#include "request/node_message_conversion.h"

namespace velmora {

// Creates a secret folder: its root node (given, already encrypted) and its file system, sent
// with the folder's authentication value (key material 15) and protected secret key (key
// material 9). The answer's file system is opened with key material 14 and the root, named
// with the action's text 5, goes into the cache and into the action's node.
class NewSecretRequest : public NetworkRequest {
public:
    NewSecretRequest(std::shared_ptr<MutableActionData> actionData,
                     std::shared_ptr<EncryptedNodeData> root);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    std::shared_ptr<FilesystemData> filesystem_;
    std::shared_ptr<EncryptedNodeData> root_;
};

}  // namespace velmora
