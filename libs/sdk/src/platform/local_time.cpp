#include "platform/local_time.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace velmora {

namespace {

constexpr std::int64_t kDay = 86400;

// The offset from UTC in force at seconds, if that instant has a local time.
std::optional<std::int64_t> offsetAt(std::int64_t seconds, std::tm* local) {
    static_assert(sizeof(std::time_t) == sizeof(std::int64_t), "64-bit time_t expected");
    const std::time_t at = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (::localtime_r(&at, &fields) == nullptr)
        return std::nullopt;
    if (local != nullptr)
        *local = fields;
    return static_cast<std::int64_t>(fields.tm_gmtoff);
}

}  // namespace

bool toLocalTime(std::int64_t seconds, std::tm& local) {
    return offsetAt(seconds, &local).has_value();
}

std::optional<std::int64_t> fromLocalTime(std::tm& local, RepeatedLocalTime repeated) {
    // The wall time read as if it were UTC: plain calendar arithmetic, which also carries
    // out-of-range fields over. The instant is this minus the offset in force at it.
    std::tm wall = local;
    wall.tm_isdst = 0;
    errno = 0;
    const std::time_t asUtc = ::timegm(&wall);
    if (asUtc == static_cast<std::time_t>(-1) && errno != 0)
        return std::nullopt;
    const std::int64_t base = asUtc;

    // Offsets lie within a day of UTC, so the instant lies within a day of base. Mostly the
    // offset is the same a day before and after: then that is the one candidate.
    const auto offsetBefore = offsetAt(base - kDay, nullptr);
    const auto offsetAfter = offsetAt(base + kDay, nullptr);
    if (!offsetBefore || !offsetAfter)
        return std::nullopt;
    if (*offsetBefore == *offsetAfter) {
        std::tm fields{};
        const std::int64_t candidate = base - *offsetBefore;
        const auto offset = offsetAt(candidate, &fields);
        if (!offset)
            return std::nullopt;
        if (*offset == *offsetBefore) {
            local = fields;
            return candidate;
        }
    }

    // A change of offset near: the offsets in force a day before, at and a day after base
    // include every one the instant can have.
    std::array<std::int64_t, 3> offsets{};
    std::size_t count = 0;
    for (const std::int64_t probe : {base - kDay, base, base + kDay}) {
        const auto offset = offsetAt(probe, nullptr);
        if (!offset)
            return std::nullopt;
        if (std::find(offsets.begin(), offsets.begin() + count, *offset) == offsets.begin() + count)
            offsets[count++] = *offset;
    }

    std::optional<std::int64_t> chosen;
    std::tm chosenFields{};
    std::int64_t gapInstant = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t candidate = base - offsets[i];
        std::tm fields{};
        const auto offset = offsetAt(candidate, &fields);
        if (!offset)
            return std::nullopt;
        if (*offset != offsets[i]) {
            // A gap is only ever opened by a growing offset, so the offset before it is the
            // smallest and gives the latest candidate.
            gapInstant = std::max(gapInstant, candidate);
            continue;
        }
        const bool better =
            !chosen ||
            (repeated == RepeatedLocalTime::kEarlier ? candidate < *chosen : candidate > *chosen);
        if (better) {
            chosen = candidate;
            chosenFields = fields;
        }
    }
    if (!chosen) {
        // The wall time falls in a gap: every candidate read with its own offset shows another
        // wall time.
        if (gapInstant == std::numeric_limits<std::int64_t>::min() ||
            !offsetAt(gapInstant, &chosenFields))
            return std::nullopt;
        chosen = gapInstant;
    }
    local = chosenFields;
    return chosen;
}

}  // namespace velmora
