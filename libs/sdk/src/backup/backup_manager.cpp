#include "backup/backup_manager.h"

#include "loop/loop.h"
#include "velmora/node_data.h"

namespace velmora {

namespace {
constexpr std::int32_t kBackupNodeType = 41;
}

BackupManager::BackupManager(Cloud* cloud, Loop* sdkLoop, ApiManager* manager)
    : cloud_(cloud), sdkLoop_(sdkLoop), manager_(manager) {}

void BackupManager::initialize(std::function<void()> done) {
    initialized_ = true;
    Loop::runOnLoop(sdkLoop_, std::move(done));
}

void BackupManager::reset() {
    initialized_ = false;
    deviceId_ = 0;
}

bool BackupManager::isBackup(const std::shared_ptr<NodeData>& node) const {
    return node != nullptr && deviceId_ != 0 && node->getType() == kBackupNodeType &&
           node->getParent() == deviceId_;
}

bool BackupManager::isBackupActive(const std::shared_ptr<NodeData>& /*node*/) const {
    // The table of scheduled backups is empty until scheduling exists.
    return false;
}

void BackupManager::deleteBackup(const std::shared_ptr<NodeData>& /*node*/) {}

void BackupManager::modifyBackup(const std::shared_ptr<NodeData>& /*node*/) {}

}  // namespace velmora
