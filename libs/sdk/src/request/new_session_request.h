#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "request/network_request.h"

namespace velmora {

// Opens a further session of the logged-in user (for another device or account) and hands its
// session text to the caller (text 4, its id in node id 2); the manager's own session stays.
class NewSessionRequest : public NetworkRequest {
public:
    explicit NewSessionRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    std::uint64_t id_ = 0;
    std::vector<std::uint8_t> session_;
    std::vector<std::uint8_t> privateKey_;  // held while the session is decrypted
};

}  // namespace velmora
