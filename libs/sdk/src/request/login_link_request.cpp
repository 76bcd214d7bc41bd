/*
 * Opens a link session in three steps: the constructor sends the link's full hash and, for an
 * inbox, its scheme, share key and attributes; processFlatbuffer keeps the answer's session,
 * scheme, share key, attributes, target and user public key; applyResults decrypts the link node's
 * attributes, names the action, resets the manager and logs in with the link session. The
 * decryption and reset callbacks are wrapped by whileManagerLives and hold `self`, so the request
 * outlives the chain and those steps are skipped once the manager is gone.
 */
#include "request/login_link_request.h"

#include "LoginLinkMessage_generated.h"
#include "LoginLinkResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "config/deployment_settings.h"
#include "crypto/cryptopp_base64.h"
#include "database/mutable_node_data.h"
#include "request/account_reading.h"
#include "request/manager_lifetime.h"
#include "velmora/log_site.h"
#include "velmora/node_data.h"

namespace velmora {

LoginLinkRequest::LoginLinkRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::LoginLink, std::move(actionData)) {
    const auto& action = *getActionData();
    const bool inbox = action.getMode() == kNodeInbox;
    flatbuffers::FlatBufferBuilder fbb;
    // Every vector is built before the message builder opens, because a flatbuffer table cannot be
    // started while nested data is still being written; outside inbox mode the two optional
    // offsets stay null and are never added.
    const auto auth = alwaysVector(fbb, action.getKeyMaterial(key_slot::kFullHash));
    const auto shareKey = inbox ? optionalVector(fbb, action.getKeyMaterial(key_slot::kShareKey)) : 0;
    const auto attributes = inbox ? optionalVector(fbb, action.getKeyMaterial(key_slot::kAttributes)) : 0;
    LoginLinkMessageBuilder message(fbb);
    message.add_auth(auth);
    if (inbox) {
        // Number 7 holds the scheme; only its low byte travels, and 0 leaves the field at its
        // default.
        const auto scheme = static_cast<std::uint8_t>(action.getNumber7());
        if (scheme != 0) message.add_crypto(scheme);
        if (!shareKey.IsNull()) message.add_shareKey(shareKey);
        if (!attributes.IsNull()) message.add_attributes(attributes);
    }
    setMessage(fbb, message.Finish().Union());
}

bool LoginLinkRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<LoginLinkResponse>(data);
    // On an error the answer's other fields are not read, so they stay empty and applyResults
    // finishes at its first check.
    error_ = response->error();
    if (error_ != kSuccess) {
        storeError(error_);
        return true;
    }
    session_ = bytesOf(response->session());
    crypto_ = response->crypto();
    shareKey_ = bytesOf(response->shareKey());
    attributes_ = bytesOf(response->attributes());
    target_ = response->target() != nullptr ? response->target()->str() : std::string();
    if (response->publicKey() != nullptr)
        getActionData()->setKeyMaterial(key_slot::kUserPublicKey, bytesOf(response->publicKey()));
    return true;
}

void LoginLinkRequest::applyResults(ApiManager& manager) {
    if (error_ != kSuccess) {
        notifyFinished();
        return;
    }
    // An answer without a link session opens nothing: the session held so far stays.
    if (session_.empty()) {
        logAt("velmora::LoginLinkRequest::applyResults", spdlog::level::err,
              "Link login answer without a session");
        finishWithError(kUnknownError);
        return;
    }
    auto action = getActionData();
    const auto mode = static_cast<std::int32_t>(action->getMode());
    // A throwaway node typed by the mode and carrying the link key lets the cloud decrypt the
    // answer's attributes with that key.
    auto node = std::make_shared<MutableNodeData>();
    node->setType(mode);
    if (const auto* key = action->getKeyMaterial(key_slot::kLinkKey)) node->setKey(key->data(), key->size());
    auto self = std::static_pointer_cast<LoginLinkRequest>(shared_from_this());
    manager.getCloud()->decryptAttributes(
        crypto_, &attributes_, node,
        whileManagerLives(manager, [self, action, node, mode](ApiManager& owner, bool decrypted) {
            if (!decrypted)
                return self->finishWithError(kCryptographicError);
            // Inbox and record links take their name from the answer's target (empty when the
            // answer had none); every other type takes the name just decrypted into the node.
            const bool named = mode == kNodeInbox || mode == kNodeRecord;
            action->setText5(named ? self->target_ : std::string(node->getName()));
            // The reset comes only after the attributes decrypted, so a failed decryption leaves
            // the current session in place.
            owner.reset(whileManagerLives(owner, [self, action, mode](ApiManager& live) {
                const std::string session = CryptoppBase64().encodeUrlSafeText(
                    self->session_.data(), self->session_.size());
                live.loginLink(
                    session, action->getKeyMaterial(key_slot::kUserPublicKey),
                    action->getKeyMaterial(key_slot::kLinkKey), [self, action, mode, session] {
                        const auto* key = action->getKeyMaterial(key_slot::kLinkKey);
                        const std::string keyText =
                            key ? CryptoppBase64().encodeUrlSafeText(key->data(), key->size())
                                : std::string();
                        // For an inbox, session text "s" and key text "k" give webUrl +
                        // "/new-record/s#k"; other types store the session text alone.
                        action->setText4(mode == kNodeInbox
                                             ? deploymentSettings().webUrl + "/new-record/" +
                                                   session + "#" + keyText
                                             : session);
                        self->notifyFinished();
                    });
            }));
        }));
}

}  // namespace velmora
