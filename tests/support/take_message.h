#pragma once
#include <cstdint>
#include <vector>

#include "request/network_request.h"

namespace velmora::test {

// The message `request` hands over, as bytes; empty when it hands over none.
inline std::vector<std::uint8_t> takeMessage(NetworkRequest& request) {
    const auto message = request.getMessage();
    if (!message) return {};
    return {message->getData(), message->getData() + message->getSize()};
}

}  // namespace velmora::test
