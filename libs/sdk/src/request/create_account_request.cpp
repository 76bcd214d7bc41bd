/*
 * Creates a user with an account, or another account for the current user, and then logs in with
 * the session the server returns. The constructor sends the protected key material and the root
 * folders. processFlatbuffer keeps the encrypted session and the user and account ids.
 * applyResults checks the clear keys from the action, decrypts the session with the user's private
 * key and installs it through LoginKeyChain. kInvoicingProblem is treated like success at each
 * step, so an account with an invoicing problem still logs in.
 */
#include "request/create_account_request.h"

#include "CreateAccountMessage_generated.h"
#include "CreateAccountResponse_generated.h"
#include "api/api_manager.h"
#include "crypto/crypto_manager.h"
#include "database/encrypted_node_data.h"
#include "request/account_reading.h"
#include "request/login_key_chain.h"
#include "request/manager_lifetime.h"

namespace velmora {
namespace {

// Serializes one root folder with its type and its three encrypted blobs only. The vectors are
// created before NodeMessageBuilder opens the table, because FlatBuffers cannot build nested
// objects inside an open table.
flatbuffers::Offset<NodeMessage> rootMessage(flatbuffers::FlatBufferBuilder& fbb, const EncryptedNodeData& node) {
    const auto nodekey = alwaysVector(fbb, node.getEncryptedNodeKey());
    const auto childkey = alwaysVector(fbb, node.getEncryptedChildKey());
    const auto attributes = alwaysVector(fbb, node.getEncryptedAttributes());
    NodeMessageBuilder message(fbb);
    // A type of -1 leaves the field out of the message.
    if (node.getType() != -1) message.add_type(static_cast<std::int8_t>(node.getType()));
    message.add_nodekey(nodekey);
    message.add_childkey(childkey);
    message.add_attributes(attributes);
    return message.Finish();
}


}  // namespace

CreateAccountRequest::CreateAccountRequest(std::shared_ptr<MutableActionData> actionData,
                                           std::shared_ptr<EncryptedNodeList> roots)
    : NetworkRequest(RequestKind::CreateAccount, std::move(actionData)) {
    const auto& action = *getActionData();
    // The registration id in text 3 selects the form: with it, the user's names, email,
    // authentication value and user keys are sent as well; without it, only account fields are
    // sent.
    const bool newUser = action.getText3() != nullptr;
    flatbuffers::FlatBufferBuilder fbb;
    // These offsets stay null when newUser is false, and they are then never added.
    flatbuffers::Offset<flatbuffers::String> registrationId, firstName, lastName, email;
    flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> auth, userKey, publicKey, privateKey;
    if (newUser) {
        registrationId = fbb.CreateString(action.getText3String());
        firstName = fbb.CreateString(action.getText5String());
        lastName = fbb.CreateString(action.getText6String());
        email = fbb.CreateString(action.getText1String());
        auth = alwaysVector(fbb, action.getKeyMaterial(key_slot::kAuthenticationKey));
        userKey = alwaysVector(fbb, action.getKeyMaterial(key_slot::kWrappedUserKey));
        publicKey = alwaysVector(fbb, action.getKeyMaterial(key_slot::kUserPublicKey));
        privateKey = alwaysVector(fbb, action.getKeyMaterial(key_slot::kEncryptedUserPrivateKey));
    }
    const auto accountKey = alwaysVector(fbb, action.getKeyMaterial(key_slot::kWrappedAccountKey));
    const auto accountPublicKey = alwaysVector(fbb, action.getKeyMaterial(key_slot::kAccountPublicKey));
    const auto accountPrivateKey = alwaysVector(fbb, action.getKeyMaterial(key_slot::kEncryptedAccountPrivateKey));
    const auto fingerprintKey = alwaysVector(fbb, action.getKeyMaterial(key_slot::kWrappedFingerprintKey));
    std::vector<flatbuffers::Offset<NodeMessage>> nodeOffsets;
    // A null roots list gives an empty nodes vector.
    if (roots != nullptr)
        for (const auto& root : *roots) nodeOffsets.push_back(rootMessage(fbb, *root));
    const auto nodes = fbb.CreateVector(nodeOffsets);
    // The offset is 0 when text 7 is null, and the coupon is added below only under the same test.
    const auto coupon = action.getText7() != nullptr ? fbb.CreateString(action.getText7String()) : 0;
    CreateAccountMessageBuilder message(fbb);
    if (newUser) {
        message.add_registrationId(registrationId);
        message.add_firstName(firstName);
        message.add_lastName(lastName);
        message.add_email(email);
        message.add_auth(auth);
        message.add_userKey(userKey);
        message.add_publicKey(publicKey);
        message.add_privateKey(privateKey);
        // A number 1 of -1 means no pin, and the field is left out.
        if (action.getNumber1() != -1) message.add_pin(action.getNumber1());
    }
    message.add_accountKey(accountKey);
    message.add_accountPublicKey(accountPublicKey);
    message.add_accountPrivateKey(accountPrivateKey);
    message.add_accountFingerprintKey(fingerprintKey);
    message.add_nodes(nodes);
    if (action.getText7() != nullptr) message.add_coupon(coupon);
    // A plan of 0 is left out of the message.
    if (action.getNumber2() != 0) message.add_plan(action.getNumber2());
    setMessage(fbb, message.Finish().Union());
}

bool CreateAccountRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<CreateAccountResponse>(data);
    // kInvoicingProblem is kept like success because the answer still carries a session and ids to
    // read.
    if (response->error() != kSuccess && response->error() != kInvoicingProblem) {
        storeError(response->error());
        return true;
    }
    // The code is stored on the action, either success or kInvoicingProblem, so that applyResults
    // and the caller can tell the two apart.
    getActionData()->setError(Error(response->error()));
    // session_ holds the encrypted session bytes until applyResults decrypts them.
    session_ = bytesOf(response->session());
    userId_ = response->user();
    accountId_ = response->account();
    return true;
}

void CreateAccountRequest::applyResults(ApiManager& manager) {
    auto action = getActionData();
    const auto code = action->getError().getCode();
    // These are the same two codes that processFlatbuffer accepts; any other error finishes
    // without a login.
    if (code != kSuccess && code != kInvoicingProblem) {
        notifyFinished();
        return;
    }
    // The clear keys, checked as every login checks them: a wrong master key must not open a
    // session that can never be resumed.
    auto keys = std::make_shared<SessionKeys>();
    // The five clear keys are copied into a shared SessionKeys, so the asynchronous callback can
    // still use them after this method returns.
    keys->masterKey = keySlotCopy(*action, key_slot::kPlainUserKey);
    keys->accountKey = keySlotCopy(*action, key_slot::kAccountKey);
    keys->fingerprintKey = keySlotCopy(*action, key_slot::kFingerprintKey);
    keys->accountPrivateKey = keySlotCopy(*action, key_slot::kPlainAccountPrivateKey);
    keys->userPrivateKey = keySlotCopy(*action, key_slot::kPlainUserPrivateKey);
    if (!LoginKeyChain::checkKeys(*keys)) {
        finishWithError(kCryptographicError);
        return;
    }
    // The derived pointer gives the callback access to session_ and the ids.
    auto self = std::static_pointer_cast<CreateAccountRequest>(shared_from_this());
    // session_ and the private key are passed by address. The captured self and keys keep both
    // alive until decryption calls back.
    manager.getCryptoManager()->decryptSession(
        &session_, &keys->userPrivateKey,
        whileManagerLives(manager, [self, action, keys](ApiManager& owner, std::string session) {
            // An empty session text means decryption failed.
            if (session.empty())
                return self->finishWithError(kCryptographicError);
            // install receives the email from text 1 and whether a session already existed
            // (session kind not kNone). The request finishes only when install calls back.
            LoginKeyChain::install(owner, action, action->getText1String(), std::move(session),
                                   keys, self->userId_, self->accountId_,
                                   owner.getSessionKind() != ApiManager::SessionKind::kNone, true,
                                   [self] { self->notifyFinished(); });
        }));
}

}  // namespace velmora
