#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Replaces an open secret folder's password material (key materials 15 and 9) and renames its
// root (text 5) in the cache.
class UpdateSecretRequest : public NetworkRequest {
public:
    explicit UpdateSecretRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;
};

}  // namespace velmora
