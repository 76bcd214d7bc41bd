/*
 * Ends or deletes a link session: processFlatbuffer records the server's code and, for a plain
 * logout, the answer's public handle as URL-safe Base64 in text 3, and applyResults turns that
 * handle and a record node's key into a share link before the local logout, which runs whatever
 * the outcome.
 */
#include "request/logout_link_request.h"

#include "LogoutLinkMessage_generated.h"
#include "LogoutLinkResponse_generated.h"
#include "api/api_manager.h"
#include "config/deployment_settings.h"
#include "crypto/cryptopp_base64.h"
#include "velmora/node_data.h"

namespace velmora {

LogoutLinkRequest::LogoutLinkRequest(std::shared_ptr<MutableActionData> actionData, std::uint64_t clientId)
    : NetworkRequest(RequestKind::LogoutLink, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    LogoutLinkMessageBuilder message(fbb);
    // A client id of 0 leaves the field out.
    if (clientId != 0) message.add_clientId(clientId);
    // Any number but 0 asks for the delete; its low byte travels, and a number whose low byte
    // is 0 (256, ...) must not read as a plain logout at the service.
    const std::int32_t number = getActionData()->getNumber1();
    const auto low = static_cast<std::uint8_t>(number);
    if (number != 0) message.add_delete_(low != 0 ? low : std::uint8_t{1});
    setMessage(fbb, message.Finish().Union());
}

bool LogoutLinkRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<LogoutLinkResponse>(data);
    auto& action = *getActionData();
    error_ = response->error();
    action.setError(Error(error_));
    // A delete or a failed answer reads no handle, so text 3 keeps its value.
    if (error_ != kSuccess || action.getNumber1() != 0) return true;
    const auto* handle = response->pubhandle();
    action.setText3(handle != nullptr ? CryptoppBase64().encodeUrlSafeText(handle->data(), handle->size())
                                      : std::string());
    return true;
}

void LogoutLinkRequest::applyResults(ApiManager& manager) {
    auto& action = *getActionData();
    // A link for a node that is not a record, or for no node, turns the success into an unknown
    // error, yet the logout below still runs.
    if (error_ == kSuccess && action.getNumber1() == 0) {
        const auto node = action.getNode();
        if (node != nullptr && node->getType() == kNodeRecord) {
            const auto* key = node->getKey();
            const std::string keyText =
                key != nullptr ? CryptoppBase64().encodeUrlSafeText(key->data(), key->size()) : std::string();
            // Handle text "h" and key text "k" give webUrl + "/record/h#k"; a node without a key
            // yields an empty fragment.
            action.setText7(deploymentSettings().webUrl + "/record/" + action.getText3String() + "#" + keyText);
        } else {
            action.setError(kUnknownError);
        }
    }
    auto self = shared_from_this();
    manager.logout([self] { self->notifyFinished(); });
}

}  // namespace velmora
