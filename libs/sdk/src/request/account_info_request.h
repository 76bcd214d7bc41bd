#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "request/network_request.h"

namespace velmora {

// Refreshes the cached account record (plan, storage, billing figures, flags) and hands it to
// the caller; a server error leaves the record untouched.
class AccountInfoRequest : public NetworkRequest {
public:
    explicit AccountInfoRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    std::uint64_t id_ = 0;
    std::int32_t type_ = 0;
    std::string name_;
    std::int64_t creationTime_ = 0;
    std::uint64_t storageTotal_ = 0;
    std::uint64_t storageUsed_ = 0;
    std::int64_t renewTime_ = 0;
    std::int32_t period_ = 0;
    std::int32_t amount_ = 0;
    std::int32_t discount_ = 0;
    bool hasCredit_ = false;
    std::string plan_;
    std::string nif_;
    bool hasPaymentMethod_ = false;
    std::string referrerCode_;
    std::int32_t balance_ = 0;
    std::int32_t upgrades_ = 0;
    bool isReseller_ = false;
    std::uint32_t features_ = 0;
};

}  // namespace velmora
