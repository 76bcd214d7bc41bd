/*
 * Joins an account and then opens a session in it. The constructor sends the account, its access
 * key and, for a new user, registration details and keys. processFlatbuffer keeps the returned
 * keys on the action and the session bytes, ids and email flag on the request. applyResults gets a
 * master key, either the manager's own or one decrypted from the wrapped user key with the
 * password key. unlock then decrypts the session keys through LoginKeyChain and installs them,
 * which resets the manager before it logs in.
 */
#include "request/join_account_request.h"

#include "JoinAccountMessage_generated.h"
#include "JoinAccountResponse_generated.h"
#include "api/api_manager.h"
#include "crypto/crypto_manager.h"
#include "request/account_reading.h"
#include "request/login_key_chain.h"
#include "request/manager_lifetime.h"
#include "velmora/log_site.h"

namespace velmora {

JoinAccountRequest::JoinAccountRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::JoinAccount, std::move(actionData)) {
    const auto& action = *getActionData();
    // Text 3 decides both what is sent here and how applyResults gets the master key.
    const bool newUser = action.getText3() != nullptr;
    flatbuffers::FlatBufferBuilder fbb;
    // Strings and vectors are created before the table builder starts, as FlatBuffers does not
    // allow nested objects to be created while a table is under construction.
    const auto accessKey = optionalVector(fbb, action.getKeyMaterial(key_slot::kWrappedAccountKey));
    flatbuffers::Offset<flatbuffers::String> registrationId, firstName, lastName, email;
    flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> auth, userKey, publicKey, privateKey;
    if (newUser) {
        // An absent text gives a null offset, and the null check below then leaves that field out.
        auto text = [&](int index) {
            return action.text(index) != nullptr ? fbb.CreateString(action.textString(index))
                                                    : flatbuffers::Offset<flatbuffers::String>();
        };
        registrationId = text(3);
        firstName = text(5);
        lastName = text(6);
        email = text(1);
        auth = optionalVector(fbb, action.getKeyMaterial(key_slot::kAuthenticationKey));
        userKey = optionalVector(fbb, action.getKeyMaterial(key_slot::kWrappedUserKey));
        publicKey = optionalVector(fbb, action.getKeyMaterial(key_slot::kUserPublicKey));
        privateKey = optionalVector(fbb, action.getKeyMaterial(key_slot::kEncryptedUserPrivateKey));
    }
    JoinAccountMessageBuilder message(fbb);
    if (action.getNodeId1() != 0) message.add_account(action.getNodeId1());
    if (!accessKey.IsNull()) message.add_accessKey(accessKey);
    if (newUser) {
        if (!registrationId.IsNull()) message.add_registrationId(registrationId);
        if (!firstName.IsNull()) message.add_firstName(firstName);
        if (!lastName.IsNull()) message.add_lastName(lastName);
        if (!email.IsNull()) message.add_email(email);
        if (!auth.IsNull()) message.add_auth(auth);
        if (!userKey.IsNull()) message.add_userKey(userKey);
        if (!publicKey.IsNull()) message.add_publicKey(publicKey);
        if (!privateKey.IsNull()) message.add_privateKey(privateKey);
        // A pin of -1 means none, so the field is left out.
        if (action.getNumber1() != -1) message.add_pin(action.getNumber1());
    }
    setMessage(fbb, message.Finish().Union());
}

bool JoinAccountRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<JoinAccountResponse>(data);
    auto& action = *getActionData();
    // kInvoicingProblem is let through: the join is done and a session is still opened, with the
    // code left on the action.
    if (response->error() != kSuccess && response->error() != kInvoicingProblem) {
        storeError(response->error());
        return true;
    }
    action.setError(Error(response->error()));
    action.setNodeId1(response->mainAccount());
    answeredEmail_ = response->email() != nullptr;
    // Text 1 is overwritten only when the answer names an email, which unlock uses to pick the
    // login address.
    if (answeredEmail_) action.setText1(response->email()->string_view());
    session_ = bytesOf(response->session());
    auto keep = [&](int index, const flatbuffers::Vector<std::uint8_t>* bytes) {
        if (bytes != nullptr) action.setKeyMaterial(index, bytesOf(bytes));
    };
    keep(key_slot::kEncryptedUserPrivateKey, response->privateKey());
    keep(key_slot::kWrappedUserKey, response->userKey());
    keep(key_slot::kEncryptedAccountPrivateKey, response->accountPrivateKey());
    keep(key_slot::kFingerprintKey, response->accountFingerprintKey());
    keep(key_slot::kWrappedAccountKey, response->accountkey());
    userId_ = response->user();
    accountId_ = response->account();
    // Number 1 and number 2 are reused on the way back for the multi-factor flag and the features.
    action.setNumber1(response->multiFactorAuth());
    action.setPermissions(readPermissions(response->permissions()));
    action.setNumber2(static_cast<std::int32_t>(response->features()));
    return true;
}

void JoinAccountRequest::applyResults(ApiManager& manager) {
    auto action = getActionData();
    const auto code = action->getError().getCode();
    if (code != kSuccess && code != kInvoicingProblem) {
        notifyFinished();
        return;
    }
    // Without a session string there is nothing to open: the session held so far stays.
    if (session_.empty()) {
        logAt("velmora::JoinAccountRequest::applyResults", spdlog::level::err, "Invalid session");
        finishWithError(kCryptographicError);
        return;
    }
    if (action->getText3() == nullptr) {
        // A logged-in user's master key is already held by the manager.
        unlock(manager, manager.getMasterKey());
        return;
    }
    auto self = std::static_pointer_cast<JoinAccountRequest>(shared_from_this());
    manager.getCryptoManager()->decryptKey(
        action->getKeyMaterial(key_slot::kWrappedUserKey),
        action->getKeyMaterial(key_slot::kPasswordKey),
        whileManagerLives(manager, [self](ApiManager& owner,
                                          std::unique_ptr<CryptoBytes> masterKey) {
            // A failed decryption passes an empty key, which checkMasterKey rejects, so the
            // request ends with kCryptographicError.
            self->unlock(owner, masterKey ? std::move(*masterKey) : std::vector<std::uint8_t>());
        }));
}

void JoinAccountRequest::unlock(ApiManager& manager, std::vector<std::uint8_t> masterKey) {
    auto self = std::static_pointer_cast<JoinAccountRequest>(shared_from_this());
    auto action = getActionData();
    // Key material 8 holds the wrapped fingerprint key here: the answer put it there.
    ProtectedSessionKeys protectedKeys{keySlotCopy(*action, key_slot::kWrappedAccountKey),
                                       keySlotCopy(*action, key_slot::kFingerprintKey),
                                       keySlotCopy(*action, key_slot::kEncryptedAccountPrivateKey),
                                       keySlotCopy(*action, key_slot::kEncryptedUserPrivateKey), session_};
    // A new user's keys came from text 1; the logged-in user stays who it is unless the answer
    // names its address.
    const std::string email = action->getText3() == nullptr && !answeredEmail_
                                  ? manager.getEmail()
                                  : action->getText1String();
    LoginKeyChain::unlock(
        *manager.getCryptoManager(), std::move(masterKey), std::move(protectedKeys),
        whileManagerLives(
            manager, [self, action, email](ApiManager& owner, std::unique_ptr<SessionKeys> keys) {
                if (keys == nullptr)
                    return self->finishWithError(kCryptographicError);
                // The session is copied out before keys is moved, because the order in which
                // install's arguments are built is unspecified and keys may already be empty when
                // the session is read.
                std::string session = keys->session;
                // Both flags are true: the manager is reset before logging in, and text 4 receives
                // the session text.
                LoginKeyChain::install(owner, action, email, std::move(session), std::move(keys),
                                       self->userId_, self->accountId_, true, true,
                                       [self] { self->notifyFinished(); });
            }));
}

}  // namespace velmora
