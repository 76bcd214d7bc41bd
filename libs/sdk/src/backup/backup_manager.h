#pragma once
#include <functional>
#include <memory>

#include "velmora/action_listener.h"

namespace velmora {

class ApiManager;
class Cloud;
class Loop;
class NodeData;

// The backup scheduler: starts the BACKUP actions of the current device's backups on their
// schedules and hears of their finish (as their backup finish listener) before the action's
// own listener does.
//
// Threads: every operation runs on the SDK loop; callbacks are posted there, never run
// inline. Owned by the API manager.
//
// Until the scheduler is built it knows no device and schedules no backup.
class BackupManager : public ActionListener {
public:
    // None is owned; all outlive the scheduler.
    BackupManager(Cloud* cloud, Loop* sdkLoop, ApiManager* manager);

    // Takes the backups file-system root from the node cache and, with a stored selected
    // device, selects it again; then calls back. Afterwards isInitialized() is true.
    void initialize(std::function<void()> done);
    bool isInitialized() const { return initialized_; }
    // Forgets the selected device and the backups root: isInitialized() is false afterwards.
    void reset();
    // A node of type 41 (backup) under the scheduler's current device node.
    bool isBackup(const std::shared_ptr<NodeData>& node) const;
    // isBackup() and scheduled.
    bool isBackupActive(const std::shared_ptr<NodeData>& node) const;
    // Stops the backup's timer and forgets it.
    void deleteBackup(const std::shared_ptr<NodeData>& node);
    // Re-reads the backup's settings from the node and schedules it again.
    void modifyBackup(const std::shared_ptr<NodeData>& node);

private:
    Cloud* const cloud_;
    Loop* const sdkLoop_;
    ApiManager* const manager_;
    bool initialized_ = false;
    // The current device's node id; 0 while no device is selected.
    std::uint64_t deviceId_ = 0;
};

}  // namespace velmora
