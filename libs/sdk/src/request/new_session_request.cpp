/*
 * Asks the service for another session, optionally for the account in node id 1, and turns the
 * answer's encrypted session into text for the caller. processFlatbuffer keeps the id and the
 * encrypted bytes. applyResults decrypts them with the user's private key and fills the action's
 * text 4, node id 2 and node id 1.
 */
#include "request/new_session_request.h"

#include "NewSessionMessage_generated.h"
#include "NewSessionResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "cloud/key_wipe.h"
#include "crypto/crypto_manager.h"
#include "database/mutable_account_info_data.h"
#include "request/account_reading.h"
#include "request/manager_lifetime.h"

namespace velmora {

NewSessionRequest::NewSessionRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::NewSession, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    NewSessionMessageBuilder message(fbb);
    // A node id 1 of 0 names no account, so the field is left out.
    if (getActionData()->getNodeId1() != 0) message.add_account(getActionData()->getNodeId1());
    setMessage(fbb, message.Finish().Union());
}

bool NewSessionRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<NewSessionResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    id_ = response->id();
    session_ = bytesOf(response->session());
    return true;
}

void NewSessionRequest::applyResults(ApiManager& manager) {
    if (!getActionData()->getError().isSuccess()) {
        notifyFinished();
        return;
    }
    auto self = std::static_pointer_cast<NewSessionRequest>(shared_from_this());
    // The key lives in a member so the pointer given to decryptSession stays valid while self is
    // held; the callback wipes it first, on failure as well.
    privateKey_ = manager.getUserPrivateKey();
    manager.getCryptoManager()->decryptSession(
        &session_, &privateKey_,
        whileManagerLives(manager, [self](ApiManager& owner, std::string session) {
            wipeKey(&self->privateKey_);
            // An empty session means the decryption failed.
            if (session.empty())
                return self->finishWithError(kCryptographicError);
            auto masterKey = owner.getMasterKey();
            auto& action = *self->getActionData();
            action.setText4(sessionText(session, masterKey));
            wipeKey(&masterKey);
            action.setNodeId2(self->id_);
            // Node id 1 becomes the logged-in account's id, whatever was asked.
            action.setNodeId1(owner.getCloud()->getAccount()->getId());
            self->notifyFinished();
        }));
}

}  // namespace velmora
