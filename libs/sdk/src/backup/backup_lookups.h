#pragma once
#include <cstdint>
#include <string>

#include "backup/backup_types.h"
#include "loop/lifetime_guard.h"

namespace velmora {

class Cloud;
class Loop;

// The device, backup and snapshot lookups of the backup scheduler, answered from the node
// cache: devices are the children of the backups root, backups the children of a device,
// snapshots the children of a backup. Nothing here changes the cache or the scheduler.
//
// Threads: every operation runs on the SDK loop (asserted in debug builds). Answers from the
// cache come in the cache's callback; answers without it (no backups root, nothing found, the
// selected device) are posted to the SDK loop, except those of getLastSnapshots, which answers
// at once when there is no root or no device. Owned by the scheduler, whose backups root and
// selected device it reads, and whose guard it takes: its callbacks do nothing once the
// scheduler is gone.
class BackupLookups {
public:
    using NodePtr = BackupTypes::NodePtr;
    using NodeList = BackupTypes::NodeList;
    using NodeDone = BackupTypes::NodeDone;
    using NodeListDone = BackupTypes::NodeListDone;

    // backupsRoot, device and guard are the scheduler's own members. The root and the device
    // outlive this object; the guard (the scheduler's last member) ends first, within the
    // scheduler's destructor, after which nothing here is called.
    BackupLookups(Cloud* cloud, Loop* sdkLoop, const NodePtr& backupsRoot, const NodePtr& device,
                  const LifetimeGuard& guard);
    BackupLookups(const BackupLookups&) = delete;
    BackupLookups& operator=(const BackupLookups&) = delete;

    // Null when there is no backups root or the thing is not found.
    void getDevice(const std::string& name, NodeDone done);
    // The selected device's id answers with the selected device itself, without the cache.
    void getDeviceById(std::uint64_t id, NodeDone done);
    void getDevices(NodeListDone done);
    void getBackup(std::uint64_t deviceId, const std::string& name, NodeDone done);
    void getBackupById(std::uint64_t id, NodeDone done);
    void getBackups(std::uint64_t deviceId, NodeListDone done);
    // Oldest first.
    void getSnapshots(std::uint64_t backupId, NodeListDone done);
    // The backup's snapshots newest first, cut to count when count > 0.
    void getLastSnapshotsForBackup(std::uint64_t backupId, std::int32_t count, NodeListDone done);
    // The newest snapshot of each backup of the device, last backup of the list first.
    void getLastSnapshotsForDevice(std::uint64_t deviceId, NodeListDone done);
    void getLastSnapshotsForAccount(NodeListDone done);
    void getLastSnapshots(NodeListDone done);

private:
    void post(BackupTypes::Done task) const;
    void assertOnLoop() const;

    Cloud* const cloud_;
    Loop* const sdkLoop_;
    const NodePtr& backupsRoot_;
    const NodePtr& device_;
    // Answers of the cache that come after the scheduler has gone find it ended.
    const LifetimeGuard& guard_;
};

}  // namespace velmora
