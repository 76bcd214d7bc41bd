/*
 * Answers the backup scheduler's device, backup and snapshot queries by asking the node cache for
 * nodes under the backups root, then filtering or trimming what it returns. Simple lookups go
 * straight to the cache. Compound ones first pass through getDeviceById or getBackupById, so a
 * device's backups are read only once the device is found under the root. Cache answers and posted
 * answers run through the scheduler's guard. The per-device and per-account summaries walk their
 * lists one request at a time in collectFromEnd.
 */
#include "backup/backup_lookups.h"

#include <cassert>

#include "cloud/cloud.h"
#include "loop/loop.h"
#include "velmora/node_data.h"

namespace velmora {

namespace {

// Child orders of the cache: as stored, creation time oldest first, newest first.
constexpr std::int32_t kUnordered = 0;
constexpr std::int32_t kOldestFirst = 5;
constexpr std::int32_t kNewestFirst = -5;

// Copies the cache's list into the scheduler's list type. A null list stays null, which keeps "no
// answer" apart from an empty answer.
std::shared_ptr<BackupLookups::NodeList> toBackupNodeList(
    const std::shared_ptr<Cloud::NodeList>& list) {
    if (list == nullptr) {
        return nullptr;
    }
    return std::make_shared<BackupLookups::NodeList>(list->begin(), list->end());
}

}  // namespace

BackupLookups::BackupLookups(Cloud* cloud, Loop* sdkLoop, const NodePtr& backupsRoot,
                             const NodePtr& device, const LifetimeGuard& guard)
    : cloud_(cloud), sdkLoop_(sdkLoop), backupsRoot_(backupsRoot), device_(device), guard_(guard) {}

void BackupLookups::assertOnLoop() const {
    // A null loop skips the check.
    assert(sdkLoop_ == nullptr || sdkLoop_->isCurrentThread());
}

void BackupLookups::post(BackupTypes::Done task) const {
    // An empty task is dropped. A kept one runs later on the SDK loop, and only while the guard
    // holds, so these answers never arrive inside the call that asked.
    if (task) {
        Loop::runOnLoop(sdkLoop_, guard_.wrap(std::move(task)));
    }
}

void BackupLookups::getDevice(const std::string& name, NodeDone done) {
    assertOnLoop();
    if (backupsRoot_ == nullptr) {
        post([done = std::move(done)] { done(nullptr); });
        return;
    }
    // The name is searched only among the backups root's direct children.
    cloud_->getNodeByName(
        backupsRoot_->getId(), name,
        guard_.wrap([done = std::move(done)](Cloud::NodePtr node) { done(node); }));
}

void BackupLookups::getDeviceById(std::uint64_t id, NodeDone done) {
    assertOnLoop();
    if (backupsRoot_ == nullptr) {
        post([done = std::move(done)] { done(nullptr); });
        return;
    }
    if (device_ != nullptr && device_->getId() == id) {
        // Answered without the cache but still posted, so the selected device arrives later, as a
        // cache answer would.
        post([done = std::move(done), device = device_] { done(device); });
        return;
    }
    cloud_->getNodeById(id, guard_.wrap([done = std::move(done),
                                         root = backupsRoot_->getId()](Cloud::NodePtr node) {
        // Only a node whose parent is the backups root counts as a device. For example, a backup's
        // id finds a node whose parent is a device, and the answer is null.
        done(node != nullptr && node->getParent() == root ? node : nullptr);
    }));
}

void BackupLookups::getDevices(NodeListDone done) {
    assertOnLoop();
    if (backupsRoot_ == nullptr) {
        post([done = std::move(done)] { done(nullptr); });
        return;
    }
    // Every child folder of the root, in the cache's stored order.
    cloud_->getChildFolders(
        backupsRoot_->getId(), kUnordered,
        guard_.wrap([done = std::move(done)](std::shared_ptr<Cloud::NodeList> list) {
            done(toBackupNodeList(list));
        }));
}

void BackupLookups::getBackup(std::uint64_t deviceId, const std::string& name, NodeDone done) {
    assertOnLoop();
    if (backupsRoot_ == nullptr) {
        post([done = std::move(done)] { done(nullptr); });
        return;
    }
    // The device is checked first, so a name is never searched under a node outside the backups
    // root.
    getDeviceById(deviceId, [this, name, done = std::move(done)](NodePtr device) {
        // A missing device answers null without asking the cache for the name.
        if (device == nullptr) {
            post([done] { done(nullptr); });
            return;
        }
        cloud_->getNodeByName(device->getId(), name,
                              guard_.wrap([done](Cloud::NodePtr node) { done(node); }));
    });
}

void BackupLookups::getBackupById(std::uint64_t id, NodeDone done) {
    assertOnLoop();
    if (backupsRoot_ == nullptr) {
        post([done = std::move(done)] { done(nullptr); });
        return;
    }
    cloud_->getNodeById(id, guard_.wrap([done = std::move(done)](Cloud::NodePtr node) {
        // Only the node's type is checked, not which device it sits under.
        done(node != nullptr && node->getType() == kNodeBackup ? node : nullptr);
    }));
}

void BackupLookups::getBackups(std::uint64_t deviceId, NodeListDone done) {
    assertOnLoop();
    // There is no root check here: without a root, getDeviceById answers null, which ends the
    // lookup below.
    getDeviceById(deviceId, [this, done = std::move(done)](NodePtr device) {
        if (device == nullptr) {
            post([done] { done(nullptr); });
            return;
        }
        cloud_->getChildFolders(device->getId(), kUnordered,
                                guard_.wrap([done](std::shared_ptr<Cloud::NodeList> list) {
                                    done(toBackupNodeList(list));
                                }));
    });
}

void BackupLookups::getSnapshots(std::uint64_t backupId, NodeListDone done) {
    assertOnLoop();
    getBackupById(backupId, [this, done = std::move(done)](NodePtr backup) {
        if (backup == nullptr) {
            post([done] { done(nullptr); });
            return;
        }
        // Oldest first, unlike the newest-first list of getLastSnapshotsForBackup.
        cloud_->getChildFolders(backup->getId(), kOldestFirst,
                                guard_.wrap([done](std::shared_ptr<Cloud::NodeList> list) {
                                    done(toBackupNodeList(list));
                                }));
    });
}

void BackupLookups::getLastSnapshotsForBackup(std::uint64_t backupId, std::int32_t count,
                                              NodeListDone done) {
    assertOnLoop();
    getBackupById(backupId, [this, count, done = std::move(done)](NodePtr backup) {
        if (backup == nullptr) {
            post([done] { done(nullptr); });
            return;
        }
        cloud_->getChildFolders(
            backup->getId(), kNewestFirst,
            guard_.wrap([count, done](std::shared_ptr<Cloud::NodeList> list) {
                auto snapshots = toBackupNodeList(list);
                // A negative count reads as a huge one: every snapshot.
                const auto limit = static_cast<std::uint32_t>(count);
                // With count 3 and five snapshots, the three newest stay. Count 0 keeps all of
                // them, and so does a count no smaller than the list size.
                if (snapshots != nullptr && count != 0 && snapshots->size() > limit) {
                    snapshots->resize(limit);
                }
                done(snapshots);
            }));
    });
}

namespace {

// Walks `remaining` from its end, asking `ask` about each entry and appending what `take`
// picks from each answer to the accumulated list; then answers with that list.
using Ask = std::function<void(std::uint64_t, BackupLookups::NodeListDone)>;
using Take = std::function<void(BackupLookups::NodeList&, const BackupLookups::NodeList&)>;

// Requests go one at a time: the next starts only from the previous answer. Each entry is popped
// only once its answer has come. Because back and pop_back walk from the end, results come out in
// reverse list order: for devices A, B, C, C's snapshots come first.
void collectFromEnd(std::shared_ptr<BackupLookups::NodeList> remaining, Ask ask, Take take,
                    BackupLookups::NodeListDone done) {
    auto result = std::make_shared<BackupLookups::NodeList>();
    // step holds itself only weakly, so no cycle keeps it alive. The strong reference locked into
    // each pending answer keeps it alive until that answer runs, and the local one ends when this
    // function returns.
    auto step = std::make_shared<std::function<void()>>();
    *step = [remaining, ask, take, done, result, weak = std::weak_ptr(step)] {
        // An empty list answers at once with an empty, non-null result.
        if (remaining->empty()) {
            done(result);
            return;
        }
        // remaining is the caller's own list, so the walk empties it.
        ask(remaining->back()->getId(), [remaining, take, result, next = weak.lock()](
                                            std::shared_ptr<BackupLookups::NodeList> found) {
            remaining->pop_back();
            // A null answer adds nothing but does not stop the walk.
            if (found != nullptr) {
                take(*result, *found);
            }
            (*next)();
        });
    };
    (*step)();
}

}  // namespace

// Each backup contributes at most its newest snapshot, through getLastSnapshotsForBackup with
// count 1. A backup with no snapshots, or one whose lookup fails, adds nothing.
void BackupLookups::getLastSnapshotsForDevice(std::uint64_t deviceId, NodeListDone done) {
    assertOnLoop();
    getBackups(deviceId, [this, done = std::move(done)](std::shared_ptr<NodeList> backups) {
        if (backups == nullptr) {
            // Called directly, since this already runs inside a guarded answer.
            done(nullptr);
            return;
        }
        collectFromEnd(
            backups,
            [this](std::uint64_t id, NodeListDone answer) {
                getLastSnapshotsForBackup(id, 1, std::move(answer));
            },
            [](NodeList& result, const NodeList& found) {
                if (!found.empty()) {
                    result.push_back(found.front());
                }
            },
            done);
    });
}

void BackupLookups::getLastSnapshotsForAccount(NodeListDone done) {
    assertOnLoop();
    getDevices([this, done = std::move(done)](std::shared_ptr<NodeList> devices) {
        if (devices == nullptr) {
            done(nullptr);
            return;
        }
        collectFromEnd(
            devices,
            [this](std::uint64_t id, NodeListDone answer) {
                getLastSnapshotsForDevice(id, std::move(answer));
            },
            [](NodeList& result, const NodeList& found) {
                // Each device's list is appended whole. Devices are walked last first, so their
                // snapshots come in that order.
                result.insert(result.end(), found.begin(), found.end());
            },
            done);
    });
}

void BackupLookups::getLastSnapshots(NodeListDone done) {
    assertOnLoop();
    // Answers null at once, inside this call, unlike the other lookups.
    if (backupsRoot_ == nullptr || device_ == nullptr) {
        done(nullptr);
        return;
    }
    // Only the selected device is summarised.
    getLastSnapshotsForDevice(device_->getId(), std::move(done));
}

}  // namespace velmora
