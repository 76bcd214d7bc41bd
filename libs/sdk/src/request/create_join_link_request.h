#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "request/network_request.h"

namespace velmora {

// Invites the address in text 1 into the current account: sends the access key protected with
// the link key (key material 4) and turns the public handle of the answer (key material 12)
// into the join link in text 7, "/join/" + handle + "#" + link key (key material 1), both as
// URL-safe Base64.
class CreateJoinLinkRequest : public NetworkRequest {
public:
    explicit CreateJoinLinkRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

    // The join link on the web address `webUrl`.
    static std::string joinLink(std::string_view webUrl, const std::vector<std::uint8_t>& handle,
                                const std::vector<std::uint8_t>& linkKey);
};

}  // namespace velmora
