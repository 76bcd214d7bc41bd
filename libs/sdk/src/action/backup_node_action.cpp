/*
 * Shared helpers for the device, backup and snapshot actions: a check of a backup's inputs, a
 * cache lookup that insists on one node type, a delete that wraps the key before it stops runs and
 * sends, and the end of a change request. The lookup, the key wrap and the run stop all continue
 * in callbacks wrapped by guard(). A failure at any step ends the action through fail before
 * anything further is sent.
 */
#include "action/backup_node_action.h"

#include <limits>

#include "api/api_manager.h"
#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "database/mutable_node_data.h"
#include "request/delete_node_request.h"
#include "request/request.h"

namespace velmora {

BackupManager& BackupNodeAction::backups() const {
    return *getManager()->getBackupManager();
}

bool BackupNodeAction::backupInputsUsable(const Action& action) const {
    if (action->getText5() == nullptr || action->getText3() == nullptr ||
        action->getText7() == nullptr) {
        return false;
    }
    // Status number 2 must be 0, 1 or 2, so a value of 3 or -1 is refused before the scheduler is
    // asked anything.
    if (action->getNumber2() < 0 || action->getNumber2() > 2) {
        return false;
    }
    // The snapshot limit is kept in 16 bits: a larger or negative one would be stored as
    // another limit.
    if (action->getNumber1() < 0 || action->getNumber1() > std::numeric_limits<std::uint16_t>::max()) {
        return false;
    }
    // The cron syntax is checked first, and only an expression that parses is then tested for at
    // least one run from start time value 3.
    return backups().isCronExpressionValid(action->getText3String()) &&
           backups().isScheduleRunnable(action->getValue3(), action->getText3String());
}

void BackupNodeAction::withNodeOfType(const Action& action, std::int32_t type, Error wrongType,
                                      std::function<void(std::shared_ptr<MutableNodeData>)> next) {
    cloud().getNodeById(action->getNodeId2(),
                        guard().wrap([this, action, type, wrongType, next](Cloud::NodePtr node) {
                            if (!node) {
                                fail(action, kNotFound);
                                return;
                            }
                            // The type is checked only after the null check, so an unknown node
                            // reports kNotFound even when wrongType is given.
                            if (node->getType() != type) {
                                fail(action, wrongType);
                                return;
                            }
                            next(std::move(node));
                        }));
}

void BackupNodeAction::sendDeleted(const Action& action, std::shared_ptr<MutableNodeData> node,
                                   std::function<void(std::function<void()>)> stopRuns) {
    action->setNode(node);
    // The backups root is read from the cache right away, because the key wrap needs it as the
    // node's new parent.
    auto root = cloud().getRoot(kNodeBackups);
    if (!root) {
        fail(action, kForbidden);
        return;
    }
    withChildKey(action, std::move(node), std::move(root), [this, action, stopRuns] {
        // stopRuns receives the send step as its callback, so the delete request goes out only
        // after stopRuns calls it.
        stopRuns(guard().wrap([this, action] {
            sendRequest(action,
                        std::make_shared<DeleteNodeRequest>(action, getManager()->getClientId()));
        }));
    });
}

void BackupNodeAction::finishChange(
    const std::shared_ptr<Request>& request,
    const std::function<void(const std::shared_ptr<NodeData>&)>& follow) {
    auto action = request->getActionData();
    // A request without action data is dropped, and nobody is notified.
    if (!action) {
        return;
    }
    // The scheduler follows only when there is both a success and a node; the action finishes in
    // every case.
    if (action->getError().isSuccess() && action->getNode()) {
        follow(action->getNode());
    }
    notifyFinish(action);
}

}  // namespace velmora
