#pragma once
#include <cstdint>
#include <span>

namespace velmora {

// A parsed cron expression: one bit set per field, bit i of a set being bit i % 8 of its byte
// i / 8. parseCronExpression fills it; getNextCronTime searches with it.
struct CronSchedule {
    std::uint8_t seconds[8] = {};      // 0 to 59
    std::uint8_t minutes[8] = {};      // 0 to 59
    std::uint8_t hours[3] = {};        // 0 to 23
    std::uint8_t daysOfWeek[1] = {};   // 0 (Sunday) to 6 (Saturday)
    std::uint8_t daysOfMonth[4] = {};  // 1 to 31
    std::uint8_t months[2] = {};       // 0 (January) to 11 (December)
};

// Bit i of set; false for a bit beyond the set.
inline bool hasCronBit(std::span<const std::uint8_t> set, unsigned bit) {
    return bit / 8 < set.size() && ((set[bit / 8] >> (bit % 8)) & 1u) != 0;
}

// Sets bit i of set; a bit beyond the set is ignored.
inline void setCronBit(std::span<std::uint8_t> set, unsigned bit) {
    if (bit / 8 < set.size())
        set[bit / 8] = static_cast<std::uint8_t>(set[bit / 8] | (1u << (bit % 8)));
}

inline void clearCronBit(std::span<std::uint8_t> set, unsigned bit) {
    if (bit / 8 < set.size())
        set[bit / 8] = static_cast<std::uint8_t>(set[bit / 8] & ~(1u << (bit % 8)));
}

}  // namespace velmora
