#pragma once
#include <memory>

#include "request/network_request.h"

namespace velmora {

// Sends the crash report that the crash handler prepared: the action's key material 1 holds
// the finished, size-prefixed "CRRM" message, which goes out byte for byte as it is.
class CrashReportRequest : public NetworkRequest {
public:
    explicit CrashReportRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
