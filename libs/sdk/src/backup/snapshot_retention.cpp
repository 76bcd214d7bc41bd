/*
 * Walks positions from the oldest down to limit, stepping over the newest completed snapshot,
 * never reaching position 0, and passing over running snapshots while a backup runs.
 */
#include "backup/snapshot_retention.h"

namespace velmora {

std::vector<std::size_t> snapshotsToDelete(std::int64_t limit,
                                           const std::vector<std::uint8_t>& statusesNewestFirst,
                                           bool backupRunning) {
    std::vector<std::size_t> deleted;
    const auto count = static_cast<std::int64_t>(statusesNewestFirst.size());
    if (limit < 1 || count <= limit) {
        return deleted;
    }
    // Stays -1 when none completed, so no position is stepped over.
    std::int64_t kept = -1;
    for (std::int64_t i = 0; i < count; ++i) {
        if (statusesNewestFirst[static_cast<std::size_t>(i)] == kSnapshotComplete) {
            kept = i;
            break;
        }
    }
    for (std::int64_t i = count - 1; i >= limit;) {
        // With limit 2, count 4 and the completed snapshot at 2, the walk deletes 3, skips 2 and
        // deletes 1.
        if (i == kept) {
            --i;
        }
        if (i <= 0) {
            break;
        }
        const auto position = static_cast<std::size_t>(i);
        --i;
        if (backupRunning && statusesNewestFirst[position] == kSnapshotRunning) {
            continue;
        }
        deleted.push_back(position);
    }
    return deleted;
}

}  // namespace velmora
