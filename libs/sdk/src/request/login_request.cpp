/*
 * Opens a session from one of three messages built in the constructor: the server part of a
 * session text, a recovery id with an optional pin, or the e-mail address with the authentication
 * value. processFlatbuffer copies the answer's protected keys and ids into members and its flags
 * and address into the action; applyResults picks the credential or session-text path, and both
 * feed the members through LoginKeyChain::unlock and then LoginKeyChain::install. The callbacks
 * hold `self`, so those members stay valid until notifyFinished.
 */
#include "request/login_request.h"

#include "LoginMessage_generated.h"
#include "LoginResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/key_wipe.h"
#include "crypto/crypto_manager.h"
#include "crypto/cryptopp_base64.h"
#include "request/account_reading.h"
#include "request/login_key_chain.h"
#include "request/manager_lifetime.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
// Marks an action number the caller left out: the pin (number 1) and the code (number 3) are only
// sent when they differ from it.
constexpr std::int32_t kUnset = -1;
}  // namespace

LoginRequest::LoginRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::Login, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    // Only the text before its trailing key part is sent, so the master key stays on the device; a
    // text no longer than kSessionKeyTextLength sends an empty session.
    if (action.getText4() != nullptr) {
        const std::string text = action.getText4String();
        const auto session = fbb.CreateString(
            text.substr(0, text.size() > kSessionKeyTextLength ? text.size() - kSessionKeyTextLength : 0));
        LoginMessageBuilder message(fbb);
        message.add_session(session);
        setMessage(fbb, message.Finish().Union());
        return;
    }
    const bool recovery = action.getText3() != nullptr;
    const auto email = fbb.CreateString(action.getText1String());
    const auto recoveryId = recovery ? fbb.CreateString(action.getText3String()) : 0;
    const auto* authKey = action.getKeyMaterial(key_slot::kAuthenticationKey);
    const auto auth = !recovery && authKey != nullptr ? fbb.CreateVector(*authKey) : 0;
    LoginMessageBuilder message(fbb);
    message.add_email(email);
    if (recovery) {
        message.add_recoveryId(recoveryId);
        if (action.getNumber1() != kUnset) message.add_pin(action.getNumber1());
    } else if (authKey != nullptr) {
        message.add_auth(auth);
    }
    if (action.getNumber3() != kUnset) message.add_code(action.getNumber3());
    if (action.getNodeId1() != 0) message.add_account(action.getNodeId1());
    setMessage(fbb, message.Finish().Union());
}

bool LoginRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<LoginResponse>(data);
    auto& action = *getActionData();
    // An invoicing problem still counts as a login: the keys are read and the session opens, while
    // the action keeps that code for the caller.
    if (response->error() != kSuccess && response->error() != kInvoicingProblem) {
        storeError(response->error());
        return true;
    }
    action.setError(Error(response->error()));
    session_ = bytesOf(response->session());
    key_ = bytesOf(response->key());
    privateKey_ = bytesOf(response->privateKey());
    accountKey_ = bytesOf(response->accountkey());
    accountPrivateKey_ = bytesOf(response->accountPrivateKey());
    accountFingerprintKey_ = bytesOf(response->accountFingerprintKey());
    userId_ = response->user();
    accountId_ = response->account();
    // These overwrite inputs already sent: number 1 (the pin) now holds the multi-factor value and
    // number 3 (the code) the version.
    action.setNumber1(response->multiFactorAuth());
    action.setNodeId1(response->mainAccount());
    // The account address wins: it also replaces text 1, which a credential login later installs,
    // while the user's address only fills answeredEmail_.
    if (response->accountEmail() != nullptr) {
        action.setText1(response->accountEmail()->string_view());
        answeredEmail_ = response->accountEmail()->str();
    } else if (response->email() != nullptr) {
        answeredEmail_ = response->email()->str();
    }
    action.setPermissions(readPermissions(response->permissions()));
    action.setUsers(readPermissions(response->users()));
    action.setNumber2(static_cast<std::int32_t>(response->features()));
    action.setNumber3(static_cast<std::int32_t>(response->version()));
    return true;
}

void LoginRequest::applyResults(ApiManager& manager) {
    const auto& action = *getActionData();
    const auto code = action.getError().getCode();
    if (code != kSuccess && code != kInvoicingProblem) {
        notifyFinished();
        return;
    }
    // A session in the answer means a credential or recovery login; without one, only a session
    // text can still open the session.
    if (!session_.empty()) {
        loginWithCredentials(manager);
    } else if (action.getText4() != nullptr) {
        loginWithSessionText(manager);
    } else {
        finishWithError(kUnknownError);
    }
}

void LoginRequest::loginWithCredentials(ApiManager& manager) {
    auto self = std::static_pointer_cast<LoginRequest>(shared_from_this());
    auto action = getActionData();
    auto unlock = [self, action](ApiManager& owner, std::vector<std::uint8_t> masterKey) {
        ProtectedSessionKeys protectedKeys{self->accountKey_, self->accountFingerprintKey_,
                                           self->accountPrivateKey_, self->privateKey_, self->session_};
        LoginKeyChain::unlock(
            *owner.getCryptoManager(), std::move(masterKey), std::move(protectedKeys),
            whileManagerLives(owner, [self, action](ApiManager& live,
                                                    std::unique_ptr<SessionKeys> keys) {
                // A null result means a key failed its check inside the chain, which has already
                // logged it.
                if (keys == nullptr)
                    return self->finishWithError(kCryptographicError);
                // The session is copied before the call because argument evaluation order is
                // unspecified, so reading keys->session inside the call could follow the move of
                // `keys`.
                std::string session = keys->session;
                LoginKeyChain::install(live, action, action->getText1String(), std::move(session),
                                       std::move(keys), self->userId_, self->accountId_, true, true,
                                       [self] { self->notifyFinished(); });
            }));
    };
    if (action->getText3() != nullptr) {
        // A recovery login: the recovery key is the master key itself, kept on this device.
        auto masterKey = CryptoppBase64().decodeUrlSafeText(action->getText2String());
        // Text 2 carries the recovery key as URL-safe Base64; a decoded key of the wrong size is
        // wiped and refused before the chain starts.
        if (!LoginKeyChain::checkMasterKey(masterKey)) {
            wipeKey(&masterKey);
            finishWithError(kCryptographicError);
            return;
        }
        unlock(manager, std::move(masterKey));
        return;
    }
    manager.getCryptoManager()->decryptKey(
        &key_, action->getKeyMaterial(key_slot::kPasswordKey),
        whileManagerLives(
            manager, [unlock](ApiManager& owner, std::unique_ptr<CryptoBytes> masterKey) {
                // A failed decryption passes an empty master key, which the chain's size check
                // refuses, so both failures end in the same cryptographic error.
                unlock(owner, masterKey ? std::move(*masterKey) : std::vector<std::uint8_t>());
            }));
}

void LoginRequest::loginWithSessionText(ApiManager& manager) {
    auto self = std::static_pointer_cast<LoginRequest>(shared_from_this());
    auto action = getActionData();
    // Here the reset comes first, so a session text that fails to unlock leaves no session at all.
    manager.reset(whileManagerLives(manager, [self, action](ApiManager& owner) {
        const std::string text = action->getText4String();
        // A text of exactly kSessionKeyTextLength characters would leave an empty session, so it
        // is refused along with shorter ones.
        if (text.size() <= kSessionKeyTextLength) {
            logAt("velmora::LoginRequest::loginWithSessionText", spdlog::level::err,
                  "Invalid session");
            return self->finishWithError(kCryptographicError);
        }
        const std::string session = text.substr(0, text.size() - kSessionKeyTextLength);
        auto masterKey = CryptoppBase64().decodeUrlSafeText(text.substr(text.size() - kSessionKeyTextLength));
        // No encrypted session is given: the server part of the text is the session string itself.
        ProtectedSessionKeys protectedKeys{self->accountKey_, self->accountFingerprintKey_,
                                           self->accountPrivateKey_, self->privateKey_, {}};
        LoginKeyChain::unlock(
            *owner.getCryptoManager(), std::move(masterKey), std::move(protectedKeys),
            whileManagerLives(owner, [self, action, session](ApiManager& live,
                                                             std::unique_ptr<SessionKeys> keys) {
                if (keys == nullptr)
                    return self->finishWithError(kCryptographicError);
                if (!self->answeredEmail_.empty())
                    action->setText1(self->answeredEmail_);
                // resetFirst is false because the reset already ran, and writeSessionText is false
                // because text 4 already holds the text.
                LoginKeyChain::install(live, action, self->answeredEmail_, session, std::move(keys),
                                       self->userId_, self->accountId_, false, false,
                                       [self] { self->notifyFinished(); });
            }));
    }));
}

}  // namespace velmora
