/*
 * Turns a link in text 7 into a link-session login. process tries the inbox, record, new-record
 * and folder forms in that order. Record and folder links carry their key and are sent directly.
 * An inbox link needs a new record made here: it is encrypted to the inbox's public key, and the
 * wrapped key, clear key and encrypted attributes go into the action before the request is sent.
 */
#include "action/login_link_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "crypto/rsa_public_key_check.h"
#include "database/encrypted_node_data.h"
#include "database/mutable_node_data.h"
#include "request/login_link_request.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

constexpr const char* kLoginLinkActionSite = "velmora::LoginLinkAction";
// The record filed into an inbox has its key wrapped to the inbox's public key.
constexpr std::uint8_t kAsymmetricScheme = 1;

}  // namespace

LoginLinkAction::LoginLinkAction(ApiManager* manager, TaskManager* taskManager,
                                 ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::LOGIN_LINK) {}

void LoginLinkAction::process(const Action& action) {
    using Handle = LinkText::Handle;
    using Key = LinkText::Key;
    // An inbox link may lack a key; every other form must carry one after '#'.
    const std::string text = action->getText7String();
    // A form that is present but not well made falls through to the next one.
    if (auto link = LinkText::parse(text, "/inbox/", Handle::kPublic, Key::kOptional)) {
        loginToInbox(action, *link);
    } else if (auto link = LinkText::parse(text, "/record/", Handle::kPublic, Key::kRequired)) {
        // Record and new-record links differ only in whether the handle length is capped.
        loginWithKey(action, *link, kNodeRecord);
    } else if (auto link =
                   LinkText::parse(text, "/new-record/", Handle::kSession, Key::kRequired)) {
        loginWithKey(action, *link, kNodeRecord);
    } else if (auto link = LinkText::parse(text, "/folder/", Handle::kPublic, Key::kRequired)) {
        loginWithKey(action, *link, kNodeFolder);
    } else {
        // No form matched, including a link whose marker is present but whose parts do not decode.
        fail(action, kWrongParameters);
    }
}

void LoginLinkAction::loginWithKey(const Action& action, const LinkText::Parts& link,
                                   std::int32_t mode) {
    // The link key fills both the link key slot and the share key slot; the mode goes into value
    // 3.
    action->setKeyMaterial(key_slot::kFullHash, link.handle);
    action->setKeyMaterial(key_slot::kLinkKey, link.key);
    action->setKeyMaterial(key_slot::kShareKey, link.key);
    action->setValue3(mode);
    sendRequest(action, std::make_shared<LoginLinkRequest>(action));
}

void LoginLinkAction::loginToInbox(const Action& action, const LinkText::Parts& link) {
    // The inbox is looked up by the full link text; an unknown inbox ends with kNotFound before
    // any key work.
    const auto info = getManager()->findInboxInfo(action->getText7String());
    if (!info) {
        fail(action, kNotFound);
        return;
    }
    const auto* publicKey = info->getKeyMaterial(key_slot::kDownloadPublicKey);
    // The public key must be present and pass the RSA public-key check before anything is
    // encrypted to it.
    if (publicKey == nullptr || !isRsaPublicKey(*publicKey)) {
        logAt(kLoginLinkActionSite, spdlog::level::err,
              "[action][{}] The inbox has no usable public key", getName());
        fail(action, kCryptographicError);
        return;
    }
    // The handle is stored now; the key slots are filled only once encryption succeeds.
    action->setKeyMaterial(key_slot::kFullHash, link.handle);
    action->setValue3(kNodeInbox);
    auto record = std::make_shared<MutableNodeData>();
    record->setType(kNodeRecord);
    record->setName("");
    record->setScheme(kAsymmetricScheme);
    const auto inbox = info->getNode();
    // The record names the inbox only when the inbox node is known with a key; otherwise the name
    // is empty.
    record->setInbox(inbox && inbox->getKey() != nullptr ? inbox->getName() : "");
    cloud().encryptPublicNode(record, *publicKey, guard().wrap([this, action](auto encrypted) {
        // The request needs all three outputs; if any one is missing, the action fails.
        if (!encrypted || encrypted->getKey() == nullptr ||
            encrypted->getEncryptedChildKey() == nullptr ||
            encrypted->getEncryptedAttributes() == nullptr) {
            fail(action, kCryptographicError);
            return;
        }
        action->setCryptoScheme(encrypted->getScheme());
        // The service keeps the wrapped key: only the inbox's owner can unwrap it. The clear
        // key opens the record here and becomes the link session's key.
        action->setKeyMaterial(key_slot::kShareKey, *encrypted->getEncryptedChildKey());
        action->setKeyMaterial(key_slot::kLinkKey, *encrypted->getKey());
        action->setKeyMaterial(key_slot::kAttributes, *encrypted->getEncryptedAttributes());
        // Sent only after the scheme and all three key slots are set.
        sendRequest(action, std::make_shared<LoginLinkRequest>(action));
    }));
}

}  // namespace velmora
