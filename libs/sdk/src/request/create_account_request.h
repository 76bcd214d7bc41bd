#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "request/network_request.h"
#include "request/node_message_conversion.h"

namespace velmora {

// Creates a user with an account (new-user form, when text 3 holds the registration id) or a
// further account of the logged-in user, with the key material the action prepared and the
// new account's root folders, then logs in as the result: text 4 receives the session text.
// The clear keys it logs in with come from the action (key materials 1, 2, 6, 7 and 8); only
// their protected forms are sent.
class CreateAccountRequest : public NetworkRequest {
public:
    CreateAccountRequest(std::shared_ptr<MutableActionData> actionData,
                         std::shared_ptr<EncryptedNodeList> roots);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    std::vector<std::uint8_t> session_;
    std::uint64_t userId_ = 0;
    std::uint64_t accountId_ = 0;
};

}  // namespace velmora
