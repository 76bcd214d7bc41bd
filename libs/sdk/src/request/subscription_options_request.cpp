/*
 * Asks for the plans on offer for a feature set. Each plan is read through readSubscription, and
 * the list is stored as the action's subscription options.
 */
#include "request/subscription_options_request.h"

#include "SubscriptionOptionsMessage_generated.h"
#include "SubscriptionOptionsResponse_generated.h"
#include "database/mutable_subscription_info_data.h"
#include "request/billing_reading.h"

namespace velmora {

SubscriptionOptionsRequest::SubscriptionOptionsRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::SubscriptionOptions, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    SubscriptionOptionsMessageBuilder message(fbb);
    // Number 2 is narrowed to 32 bits and higher bits are dropped; for example 0x100000003 sends
    // 3.
    message.add_features(static_cast<std::uint32_t>(getActionData()->getNumber2()));
    setMessage(fbb, message.Finish().Union());
}

bool SubscriptionOptionsRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<SubscriptionOptionsResponse>(data);
    // On a server error the stored options are left as they were.
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    auto list = std::make_shared<SharedList<SubscriptionInfoData>>();
    // An absent subscription list still stores an empty, non-null list.
    if (const auto* subscriptions = response->subscriptions())
        for (const auto* subscription : *subscriptions) list->push_back(readSubscription(subscription));
    getActionData()->setSubscriptionOptions(std::move(list));
    return true;
}

}  // namespace velmora
