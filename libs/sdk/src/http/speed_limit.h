#pragma once
#include <cstddef>
#include <cstdint>

#include "velmora/speed_meter.h"

namespace velmora {

// Whether `n` more bytes would take the rate that `meter` measures past `limit` (bytes per
// second): the meter's speed plus the step's bytes spread over the meter's window. A rate that
// only reaches the limit is allowed.
inline bool exceedsSpeedLimit(SpeedMeter& meter, std::uint64_t limit, std::size_t n) {
    // A zero-second meter measures over one second.
    const std::uint64_t window = meter.getWindow() != 0 ? meter.getWindow() : 1;
    return meter.getSpeed() + n / window > limit;
}

}  // namespace velmora
