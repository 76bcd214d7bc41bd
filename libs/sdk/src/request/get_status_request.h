#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "request/network_request.h"

namespace velmora {

class ApiManager;
class GetEventsRequest;

// Trails every batch once an account is active: brings back the account status and the event
// link, and reports them to BatchSync, which commits the batch's cache transaction with the
// status the batch provably covers and hands the link to the event receiver.
//
// Reused for every batch; starts finished so that the first batch can send it.
class GetStatusRequest : public NetworkRequest {
public:
    // `events` is the batch's leading request (may be null: nothing to check).
    GetStatusRequest(ApiManager* owner, std::shared_ptr<GetEventsRequest> events);

    std::unique_ptr<ByteArray> getMessage() override;
    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

    std::int32_t getError() const { return error_; }
    std::uint64_t getAccountStatus() const { return accountStatus_; }
    const std::string& getLink() const { return link_; }

private:
    [[maybe_unused]] ApiManager* const owner_;
    const std::shared_ptr<GetEventsRequest> events_;
    std::int32_t error_ = 0;
    std::uint64_t accountStatus_ = 0;
    std::string link_;
};

}  // namespace velmora
