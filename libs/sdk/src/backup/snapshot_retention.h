#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// The status a snapshot keeps while its run is in progress.
inline constexpr std::uint8_t kSnapshotRunning = 21;
// The status of a snapshot whose run completed without error.
inline constexpr std::uint8_t kSnapshotComplete = 0;

// Which snapshots of a backup to delete so that at most `limit` stay, given the snapshots'
// statuses newest first. Answers their positions (0 = newest) in the order they are deleted,
// oldest first; empty when limit < 1 (no limit) or the list already fits.
//
// The newest `limit` snapshots stay, and so does the newest one that completed (status
// kSnapshotComplete): when it lies past the limit it is skipped and one more stays; when it
// lies exactly at position `limit`, the snapshot just before it goes instead, so `limit`
// stay. Two are never deleted whatever the count: the newest (a run in progress writes into
// it) and, while `backupRunning`, any snapshot still marked kSnapshotRunning. A limit of 1
// therefore keeps the newest snapshot and, when that one did not complete, also the newest
// completed one.
std::vector<std::size_t> snapshotsToDelete(std::int64_t limit,
                                           const std::vector<std::uint8_t>& statusesNewestFirst,
                                           bool backupRunning);

}  // namespace velmora
