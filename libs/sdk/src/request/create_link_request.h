#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "request/network_request.h"

namespace velmora {

// Asks the server for the public handle of a node (node id 2) and turns it into the node's
// share link: the handle's URL-safe Base64 text goes to text 3, the link to text 7.
class CreateLinkRequest : public NetworkRequest {
public:
    explicit CreateLinkRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    // Builds the link from the action's node; a node type without a link form gives error
    // kUnknownError.
    void applyResults(ApiManager& manager) override;

    // The share link of a node of `nodeType` on the web address `webUrl`, from its handle text
    // and its key as standard Base64; none for a type without a link form.
    static std::optional<std::string> shareLink(std::string_view webUrl, int nodeType,
                                                std::string_view handle, std::string_view keyBase64);
};

}  // namespace velmora
