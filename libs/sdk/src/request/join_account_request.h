#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "request/network_request.h"

namespace velmora {

// Joins the account behind a checked join link, as a new user (text 3 holds the registration
// id; the action prepared a full set of keys) or as the logged-in user, then opens a session
// in that account exactly as a credential login does: text 4 receives the session text.
class JoinAccountRequest : public NetworkRequest {
public:
    explicit JoinAccountRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    void unlock(ApiManager& manager, std::vector<std::uint8_t> masterKey);

    std::vector<std::uint8_t> session_;
    std::uint64_t userId_ = 0;
    std::uint64_t accountId_ = 0;
    bool answeredEmail_ = false;
};

}  // namespace velmora
