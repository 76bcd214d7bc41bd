/*
 * Reads the user's referrals into two parallel action lists. The message is empty, and on success
 * each referral adds its creation time and its address at the same index.
 */
#include "request/referrals_info_request.h"

#include "ReferralsInfoMessage_generated.h"
#include "ReferralsInfoResponse_generated.h"

namespace velmora {

ReferralsInfoRequest::ReferralsInfoRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::ReferralsInfo, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    setMessage(fbb, ReferralsInfoMessageBuilder(fbb).Finish().Union());
}

bool ReferralsInfoRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<ReferralsInfoResponse>(data);
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    auto times = std::make_shared<IdList>();
    auto emails = std::make_shared<TextList>();
    if (const auto* referrals = response->referrals()) {
        for (const auto* referral : *referrals) {
            times->push_back(referral->creationTime());
            // A missing address becomes an empty string instead of being skipped, so the lists
            // keep equal lengths: three referrals always give three times and three texts.
            emails->push_back(referral->email() != nullptr ? referral->email()->str() : std::string());
        }
    }
    getActionData()->setIdList(std::move(times));
    getActionData()->setTextList(std::move(emails));
    return true;
}

}  // namespace velmora
