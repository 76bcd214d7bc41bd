#pragma once
#include <cstdint>
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Ends a link session (or, with number 1 set, deletes the link); for a record node it first
// builds the record's share link in text 7. The local logout runs in every case.
class LogoutLinkRequest : public NetworkRequest {
public:
    LogoutLinkRequest(std::shared_ptr<MutableActionData> actionData, std::uint64_t clientId);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
    void applyResults(ApiManager& manager) override;

private:
    std::int32_t error_ = 0;
};

}  // namespace velmora
