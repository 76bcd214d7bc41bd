/*
 * Asks the server for a subscription's signed payment information and stores it on the action as a
 * MutablePaymentInfoData. The message carries only the subscription id, and on success each string
 * present in the answer is copied into the record.
 */
#include "request/payment_info_request.h"

#include "PaymentInfoMessage_generated.h"
#include "PaymentInfoResponse_generated.h"
#include "database/mutable_payment_info_data.h"

namespace velmora {

PaymentInfoRequest::PaymentInfoRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::PaymentInfo, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    PaymentInfoMessageBuilder message(fbb);
    // Casting to uint32 first keeps the low 32 bits, which are then read as signed: a mode of 2^32
    // + 7 sends 7.
    message.add_subscriptionId(static_cast<std::int32_t>(static_cast<std::uint32_t>(getActionData()->getMode())));
    setMessage(fbb, message.Finish().Union());
}

bool PaymentInfoRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<PaymentInfoResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    auto info = std::make_shared<MutablePaymentInfoData>();
    info->setId(response->id());
    // A missing string leaves that field of the record untouched, while the scalar id is always
    // set.
    if (response->info() != nullptr) info->setInfo(response->info()->string_view());
    if (response->signature() != nullptr) info->setSignature(response->signature()->string_view());
    if (response->signatureVersion() != nullptr) info->setSignatureVersion(response->signatureVersion()->string_view());
    if (response->url() != nullptr) info->setUrl(response->url()->string_view());
    getActionData()->setPaymentInfo(std::move(info));
    return true;
}

}  // namespace velmora
