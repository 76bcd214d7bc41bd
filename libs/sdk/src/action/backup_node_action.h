#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "action/cloud_node_action.h"

namespace velmora {

class BackupManager;
class MutableNodeData;

// The common part of the device, backup and snapshot actions: node actions that also read and
// steer the backup scheduler. Changes go to the service as node requests; the scheduler
// follows only once the service has accepted them.
//
// Threads: the SDK loop, like the cache and the scheduler.
class BackupNodeAction : public CloudNodeAction {
public:
    using CloudNodeAction::CloudNodeAction;

protected:
    BackupManager& backups() const;
    // The inputs of a new or fully changed backup: name text 5, cron text 3 and local path
    // text 7 present, status number 2 from 0 to 2, snapshot limit number 1 from 0 to 65535,
    // and a schedule that runs at least once
    // from start time 64-bit value 3 (one that parses but never matches, such as 31 February,
    // would leave a backup that silently never runs).
    bool backupInputsUsable(const Action& action) const;
    // Runs `next` with the cached node id 2 when it has `type`: error kNotFound when it is unknown,
    // `wrongType` when it is of another type.
    void withNodeOfType(const Action& action, std::int32_t type, Error wrongType,
                        std::function<void(std::shared_ptr<MutableNodeData>)> next);
    // Deletes `node` (a device, backup or snapshot) into the backups root: its key is wrapped for
    // the root, then `stopRuns` stops the snapshots in progress that the delete would cut short,
    // and only then the delete request goes out. Error kForbidden without a backups root,
    // kCryptographicError when the key cannot be wrapped.
    void sendDeleted(const Action& action, std::shared_ptr<MutableNodeData> node,
                     std::function<void(std::function<void()>)> stopRuns);
    // The end of a request that changed a node: on success `follow` hands the action's node to
    // the scheduler; a failed request leaves the scheduler alone. Then the action finishes.
    void finishChange(const std::shared_ptr<Request>& request,
                      const std::function<void(const std::shared_ptr<NodeData>&)>& follow);
};

}  // namespace velmora
