/*
 * Runs the password-folder operations by number 1. Create, open and change-password first derive
 * two keys from name and password into the action's key slots. Open then sends its request
 * directly. Create and change-password first wrap a fresh or existing secret key under the
 * password key. Export and open-exported use URL-safe base64 text. Early failures go through
 * failWith and ended requests through finished, and both wipe and clear the run's key slots.
 */
#include "action/manage_secrets_action.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "cloud/key_wipe.h"
#include "crypto/crypto_manager.h"
#include "crypto/cryptopp_base64.h"
#include "database/encrypted_node_data.h"
#include "database/mutable_node_data.h"
#include "request/delete_node_request.h"
#include "request/new_secret_request.h"
#include "request/open_secret_request.h"
#include "request/update_secret_request.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {


// Every slot a run may fill with key material.
constexpr int kRunKeys[] = {key_slot::kAuthenticationKey, key_slot::kPasswordKey,
                            key_slot::kEncryptedUserPrivateKey, key_slot::kPlainKey};

// Each filled slot is overwritten in place before it is cleared, so its bytes are not merely
// released.
void dropKeys(MutableActionData& action) {
    for (int slot : kRunKeys) {
        if (const auto* key = action.getKeyMaterial(slot)) {
            // The action data owns the bytes; they are only read through a const view.
            wipeKey(const_cast<std::vector<std::uint8_t>*>(key));
        }
        action.clearKeyMaterial(slot);
    }
}

// Overwrites a string's characters in place without resizing; it is used for local copies holding
// a password or key text.
void wipeText(std::string& text) {
    if (!text.empty()) {
        CryptoPP::SecureWipeBuffer(text.data(), text.size());
    }
}

}  // namespace

ManageSecretsAction::ManageSecretsAction(ApiManager* manager, TaskManager* taskManager,
                                         ActionListener* listener)
    : CloudNodeAction(manager, taskManager, listener, ActionType::MANAGE_SECRETS),
      base64_(std::make_unique<CryptoppBase64>()) {}

ManageSecretsAction::~ManageSecretsAction() = default;

// For example, change-password needs text 5, text 2 and node id 2, open-exported needs only text
// 3, and an unknown operation such as 9 is refused.
bool ManageSecretsAction::checkParameters(const Action& action) {
    const bool named = action->getText5() != nullptr && action->getText2() != nullptr;
    const bool chosen = action->getNodeId2() != 0;
    switch (action->getNumber1()) {
        case kList:
            return true;
        case kCreate:
        case kOpen:
            return named;
        case kClose:
        case kExport:
        case kDelete:
            return chosen;
        case kChangePassword:
            return named && chosen;
        case kOpenExported:
            return action->getText3() != nullptr;
        default:
            return false;
    }
}

void ManageSecretsAction::process(const Action& action) {
    const std::int32_t operation = action->getNumber1();
    if (operation == kList) {
        // Listing reads the open secrets synchronously from the cloud object and finishes at once,
        // with no request.
        action->setNodes(asNodeList(cloud().getSecrets()));
        succeed(action);
        return;
    }
    if (operation == kCreate) {
        derive(action, [this, action] { create(action); });
        return;
    }
    if (operation == kOpen) {
        derive(action, [this, action] {
            sendRequest(action, std::make_shared<OpenSecretRequest>(action));
        });
        return;
    }
    if (operation == kOpenExported) {
        openExported(action);
        return;
    }
    // Every remaining operation needs node id 2 to be a currently open secret, and this check runs
    // before any key is read.
    auto secret = cloud().getSecretNode(action->getNodeId2());
    if (!secret) {
        failWith(action, kNotFound);
        return;
    }
    switch (operation) {
        case kClose:
            // The action is reported as processed before the asynchronous close, and it is
            // finished only from the close's callback.
            notifyProcessed(action);
            cloud().closeSecret(action->getNodeId2(),
                                guard().wrap([this, action] { notifyFinish(action); }));
            return;
        case kChangePassword:
            derive(action, [this, action] { changePassword(action); });
            return;
        case kExport:
            exportKey(action);
            return;
        case kDelete:
            action->setMode(static_cast<std::int64_t>(secret->getFilesystem()));
            sendRequest(action,
                        std::make_shared<DeleteNodeRequest>(action, getManager()->getClientId()));
            return;
        default:
            failWith(action, kWrongParameters);
    }
}

// The password copy is wiped first in the callback, whatever the outcome. On success, the two keys
// are copied into their slots and the returned buffers are wiped before next runs.
void ManageSecretsAction::derive(const Action& action, std::function<void()> next) {
    // The crypto manager reads the texts until it calls back.
    auto name = std::make_shared<std::string>(action->getText5String());
    auto password = std::make_shared<std::string>(action->getText2String());
    getManager()->getCryptoManager()->deriveSecretKeys(
        name->c_str(), password->c_str(),
        guard().wrap([this, action, name, password, next](
                         std::unique_ptr<CryptoBytes> auth,
                         std::unique_ptr<CryptoBytes> passwordKey) {
            wipeText(*password);
            // A missing key on either side counts as a failure.
            if (!auth || !passwordKey) {
                logAt("velmora::ManageSecretsAction::derive", spdlog::level::err,
                      "[action][{}] Unable to derive secret keys", getName());
                failWith(action, kCryptographicError);
                return;
            }
            action->setKeyMaterial(key_slot::kAuthenticationKey, *auth);
            action->setKeyMaterial(key_slot::kPasswordKey, *passwordKey);
            wipeKey(auth);
            wipeKey(passwordKey);
            next();
        }));
}

// Requires derive to have filled the password key slot. That key is copied into a shared buffer
// the callback keeps alive for the whole encryption.
void ManageSecretsAction::wrapSecretKey(const Action& action,
                                        std::shared_ptr<CryptoBytes> secretKey,
                                        std::function<void()> next) {
    auto passwordKey =
        std::make_shared<const CryptoBytes>(*action->getKeyMaterial(key_slot::kPasswordKey));
    getManager()->getCryptoManager()->encryptKey(
        secretKey.get(), passwordKey.get(),
        guard().wrap([this, action, secretKey, passwordKey,
                      next](std::unique_ptr<CryptoBytes> wrapped) {
            if (!wrapped) {
                logAt("velmora::ManageSecretsAction::wrapSecretKey", spdlog::level::err,
                      "[action][{}] Unable to wrap the secret key", getName());
                failWith(action, kCryptographicError);
                return;
            }
            // The wrapped key is moved into a slot that dropKeys clears when the run ends.
            action->setKeyMaterial(key_slot::kEncryptedUserPrivateKey, std::move(*wrapped));
            next();
        }));
}

// Generates a fresh key as the folder's secret key. It is wrapped under the password key and then
// used to create the encrypted root node, and only after that is the new-secret request sent with
// that root.
void ManageSecretsAction::create(const Action& action) {
    auto generated = getManager()->getCryptoManager()->generateKey();
    if (!generated) {
        failWith(action, kCryptographicError);
        return;
    }
    auto secretKey = sharedWipedKey(std::move(generated));
    wrapSecretKey(action, secretKey, [this, action, secretKey] {
        cloud().createRootNode(
            *secretKey, Cloud::kSecretFilesystemType,
            guard().wrap([this, action, secretKey](std::shared_ptr<EncryptedNodeData> root) {
                // From here on the secret key lives only wrapped, in the root and the message.
                wipeKey(secretKey.get());
                if (!root) {
                    logAt("velmora::ManageSecretsAction::create", spdlog::level::err,
                          "[action][{}] Unable to create the secret's root", getName());
                    failWith(action, kCryptographicError);
                    return;
                }
                sendRequest(action, std::make_shared<NewSecretRequest>(action, root));
            }));
    });
}

void ManageSecretsAction::changePassword(const Action& action) {
    const Cloud::Bytes* key = cloud().getSecretKey(action->getNodeId2());
    if (!key) {
        // Closed while the keys were derived.
        failWith(action, kNotFound);
        return;
    }
    // The secret key stays; only its wrapping under the password changes, so the folder's
    // nodes keep their keys.
    wrapSecretKey(action, sharedWipedKey(std::make_unique<CryptoBytes>(*key)), [this, action] {
        sendRequest(action, std::make_shared<UpdateSecretRequest>(action));
    });
}

void ManageSecretsAction::exportKey(const Action& action) {
    const Cloud::Bytes* key = cloud().getSecretKey(action->getNodeId2());
    if (!key) {
        failWith(action, kNotFound);
        return;
    }
    // Builds "<node id 2 text>#<URL-safe base64 key>". The local string is wiped once text 3 holds
    // it, so the caller's text 3 is the copy that remains.
    std::string text = action->getNodeId2Text() + "#";
    text += base64_->encodeUrlSafeText(key->data(), key->size());
    action->setText3(text);
    wipeText(text);
    succeed(action);
}

// Splits text 3 at the first "#": "abc#def" gives handle "abc" into node id 2 and "def" decoded
// into the plain-key slot. Text without "#" uses the whole text for both parts. Both local copies
// are wiped before the open request is sent.
void ManageSecretsAction::openExported(const Action& action) {
    std::string text = action->getText3String();
    const std::size_t hash = text.find('#');
    const std::string handle = hash == std::string::npos ? text : text.substr(0, hash);
    std::string keyText = hash == std::string::npos ? text : text.substr(hash + 1);
    action->setNodeId2Text(handle);
    action->setKeyMaterial(key_slot::kPlainKey, base64_->decodeUrlSafeText(keyText));
    wipeText(keyText);
    wipeText(text);
    sendRequest(action, std::make_shared<OpenSecretRequest>(action));
}

// Handles failures that happen before a request, so keys set by derive or wrapSecretKey do not
// outlive a failed run.
void ManageSecretsAction::failWith(const Action& action, Error error) {
    dropKeys(*action);
    fail(action, error);
}

// A request without action data does nothing here; otherwise the keys are dropped before the
// finish is reported.
void ManageSecretsAction::finished(std::shared_ptr<Request> request) {
    if (auto action = request->getActionData()) {
        dropKeys(*action);
        notifyFinish(action);
    }
}

}  // namespace velmora
