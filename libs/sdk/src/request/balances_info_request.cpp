/*
 * Requests the balance summary with an empty message. The answer's total and its per-balance
 * records become a MutableBalancesInfoData that is stored on the action. On an error only the code
 * is stored.
 */
#include "request/balances_info_request.h"

#include "BalanceInfoMessage_generated.h"
#include "BalanceInfoResponse_generated.h"
#include "database/mutable_balance_info_data.h"
#include "database/mutable_balances_info_data.h"

namespace velmora {

BalancesInfoRequest::BalancesInfoRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::BalancesInfo, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    // The message carries no fields.
    setMessage(fbb, BalanceInfoMessageBuilder(fbb).Finish().Union());
}

bool BalancesInfoRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<BalanceInfoResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    auto summary = std::make_shared<MutableBalancesInfoData>();
    auto list = std::make_shared<std::vector<std::shared_ptr<BalanceInfoData>>>();
    // A missing balances vector gives an empty list, and the total is still set.
    if (const auto* balances = response->balances()) {
        for (const auto* balance : *balances) {
            auto record = std::make_shared<MutableBalanceInfoData>();
            record->setId(balance->id());
            record->setCtime(balance->creationTime());
            record->setType(balance->type());
            // A null subject leaves the record's subject at its default.
            if (balance->subject() != nullptr) record->setSubject(balance->subject()->string_view());
            record->setAmount(balance->amount());
            list->push_back(std::move(record));
        }
    }
    summary->setTotal(response->total());
    summary->setBalances(std::move(list));
    getActionData()->setBalancesInfo(std::move(summary));
    return true;
}

}  // namespace velmora
