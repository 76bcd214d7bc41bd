#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The per-type sub-records of a node. A node carries at most one, chosen by its type; they are
// kept together here because they are the alternatives of that one field (a node read back from
// the cache file carries all four). Plain values: copying one copies everything it holds. Unset
// texts and byte strings are empty optionals.

// A backup (kNodeBackup).
struct BackupInfo {
    std::optional<std::string> device;
    std::int64_t startTime = 0;
    std::optional<std::string> cron;
    std::optional<std::string> localPath;
    // The maximum number of snapshots lives in the low 16 bits.
    std::uint32_t statusFlags = 0;
    std::uint8_t status = 0;
};

// A snapshot (kNodeSnapshot).
struct SnapshotInfo {
    std::int64_t folderCount = 0;
    std::int64_t fileCount = 0;
    std::int64_t transferErrorCount = 0;
    std::int64_t startTime = 0;
    std::int64_t finishTime = 0;
    std::optional<std::string> cron;
    std::optional<std::string> localPath;
    std::uint8_t status = 0;
};

// An inbox (kNodeInbox) and the inbox key of an inbox link (kNodeInboxLink).
struct InboxInfo {
    std::optional<std::string> message;
    std::optional<std::vector<std::uint8_t>> key;
};

// A record (kNodeRecord).
struct RecordInfo {
    std::optional<std::string> contact;
    std::optional<std::string> inbox;
    std::optional<std::string> message;
};

}  // namespace velmora
