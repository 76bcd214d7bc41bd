/*
 * Asks the server for the account record with an empty AccountInfoMessage. On success,
 * processFlatbuffer copies every response field into members and writes part of them into the
 * action data at once. On a server error it stores the error and keeps nothing. applyResults then,
 * only when the action reports success, writes the members into the Cloud's account and puts that
 * account and its id on the action. In every case it calls notifyFinished.
 */
#include "request/account_info_request.h"

#include "AccountInfoMessage_generated.h"
#include "AccountInfoResponse_generated.h"
#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_account_info_data.h"
#include "request/account_reading.h"

namespace velmora {
namespace {
// Absent string fields read as empty text, never null.
std::string textOf(const flatbuffers::String* text) { return text != nullptr ? text->str() : std::string(); }
}  // namespace

AccountInfoRequest::AccountInfoRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::AccountInfo, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    setMessage(fbb, AccountInfoMessageBuilder(fbb).Finish().Union());
}

bool AccountInfoRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<AccountInfoResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        // On an error the members keep their defaults and the action is not filled.
        return true;
    }
    id_ = response->handle();
    type_ = response->type();
    name_ = textOf(response->name());
    creationTime_ = response->creationTime();
    storageTotal_ = response->storageTotal();
    storageUsed_ = response->storageUsed();
    renewTime_ = response->renewTime();
    period_ = response->period();
    amount_ = response->amount();
    discount_ = response->discount();
    hasCredit_ = response->hasCredit();
    plan_ = textOf(response->plan());
    nif_ = textOf(response->nif());
    hasPaymentMethod_ = response->hasPaymentMethod();
    referrerCode_ = textOf(response->referrerCode());
    balance_ = response->balance();
    upgrades_ = response->upgrades();
    isReseller_ = response->isReseller();
    features_ = response->features();

    auto& action = *getActionData();
    action.setNodeId2(id_);
    action.setNumber1(type_);
    // The name and email overwrite their text slots only when present, while name_ becomes empty
    // for an absent name.
    if (response->name() != nullptr) action.setText5(name_);
    // The creation time is cut to its low 32 bits: 0x100000005 is stored as 5.
    action.setNumber3(static_cast<std::int32_t>(static_cast<std::uint32_t>(creationTime_)));
    action.setNumber4(static_cast<std::int64_t>(storageTotal_));
    action.setNumber5(static_cast<std::int64_t>(storageUsed_));
    if (response->accountEmail() != nullptr) action.setText1(response->accountEmail()->string_view());
    action.setUsers(readPermissions(response->users()));
    return true;
}

void AccountInfoRequest::applyResults(ApiManager& manager) {
    auto& action = *getActionData();
    // The members are written to the Cloud only when the action holds no error.
    if (action.getError().isSuccess()) {
        Cloud& cloud = *manager.getCloud();
        cloud.updateAccount(id_, type_, name_, creationTime_, static_cast<std::int64_t>(storageTotal_),
                            static_cast<std::int64_t>(storageUsed_), renewTime_, period_, amount_,
                            discount_, hasCredit_, hasPaymentMethod_, plan_, nif_, referrerCode_,
                            balance_, upgrades_, isReseller_, features_);
        // The account is read back after the update, so the action gets the Cloud's record rather
        // than the raw members.
        auto account = cloud.getAccount();
        action.setNodeId1(account->getId());
        action.setAccountInfo(account);
    }
    // Runs on both paths, so the caller is always told the request ended.
    notifyFinished();
}

}  // namespace velmora
