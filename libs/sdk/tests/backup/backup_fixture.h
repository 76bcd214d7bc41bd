/*
 * Test fixture that builds a real API manager through ApiManagerTest and takes its backup manager
 * as scheduler_. It gives that manager a clock of wall-clock seconds plus shift_, then stores a
 * backups root node in the cache. Tests build devices, backups and snapshots under that root with
 * store, which goes through the cloud's updateNode. They drive the scheduler with call, which
 * posts work to the SDK loop and blocks the test thread until the first callback. finishedOf and
 * the two time helpers let tests check finished actions and compute expected run times.
 */
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../api/api_manager_fixture.h"
#include "backup/backup_manager.h"
#include "cloud/cloud.h"
#include "database/filesystem_data.h"
#include "database/mutable_node_data.h"
#include "velmora/action_type.h"
#include "velmora/mutable_action_data.h"
#include "velmora/node_data.h"

namespace velmora::test {

// A real API manager (its cache, execution manager and action processors) whose backup
// scheduler works on a small backups tree stored in its node cache, with the scheduler's
// clock shifted by a settable number of seconds from the wall clock.
class BackupTest : public ApiManagerTest {
protected:
    // Id of the backups root. Devices hang directly under it, and devices and backups carry it,
    // shifted by FilesystemData::kRootShift, as their filesystem value.
    static constexpr std::uint64_t kRoot = 2;

    void SetUp() override {
        ApiManagerTest::SetUp();
        manager_ = &makeManager();
        scheduler_ = manager_->getBackupManager();
        // The clock is installed from the SDK loop and reads shift_ on every call, so a test may
        // change the shift later from either thread and the next reading follows it.
        onLoop([this] {
            scheduler_->setClock([this] {
                return std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() +
                       shift_.load();
            });
        });
        auto root = std::make_shared<MutableNodeData>();
        root->setId(kRoot);
        root->setType(kNodeBackups);
        root->setFilesystem(kRoot << FilesystemData::kRootShift);
        store(root);
    }

    // Stores a node in the cache (parents first) and returns it as stored.
    std::shared_ptr<MutableNodeData> store(std::shared_ptr<MutableNodeData> node) {
        Cloud* cloud = manager_->getCloud();
        // Waits for updateNode's callback; on a timeout call yields a null node, which the check
        // below reports with the node's name.
        auto [stored] = call<std::shared_ptr<MutableNodeData>>(
            [node, cloud](auto done) { cloud->updateNode(node, done); });
        EXPECT_NE(stored, nullptr) << node->getName();
        return stored;
    }

    std::shared_ptr<MutableNodeData> device(std::uint64_t id, const std::string& name) {
        return store(makeChild(id, kRoot, kNodeDevice, name, kRoot));
    }
    std::shared_ptr<MutableNodeData> backup(std::uint64_t id, std::uint64_t deviceId,
                                            const std::string& name, const std::string& cron,
                                            std::uint8_t status = 0, std::uint16_t limit = 0,
                                            std::int64_t start = 0) {
        auto node = makeChild(id, deviceId, kNodeBackup, name, kRoot);
        node->setCron(cron);
        node->setStatus(status);
        node->setMaxSnapshots(limit);
        node->setStime(start);
        node->setLpath("/data/" + name);
        return store(node);
    }
    std::shared_ptr<MutableNodeData> snapshot(std::uint64_t id, std::uint64_t backupId,
                                              const std::string& name, std::int64_t ctime,
                                              std::uint8_t status = 0) {
        // A snapshot passes its own id as filesystem root, while devices and backups use kRoot.
        auto node = makeChild(id, backupId, kNodeSnapshot, name, id);
        node->setCtime(ctime);
        node->setStatus(status);
        return store(node);
    }

    // Starts the cache, then selects the device.
    void selectDevice(const std::shared_ptr<NodeData>& device) {
        // initialize and selectDevice each wait for their own callback, so the device is selected
        // before the test's next step starts.
        call<>([this](auto done) { scheduler_->initialize(done); });
        call<>([this, device](auto done) { scheduler_->selectDevice(device, done); });
    }

    // Runs `start(done)` on the SDK loop and waits for the first call of `done`, which must
    // come on the SDK loop.
    template <class... Args, class Start>
    std::tuple<std::decay_t<Args>...> call(Start start) {
        using Result = std::tuple<std::decay_t<Args>...>;
        // The promise and the call counter live in shared_ptrs captured by done, so a callback
        // that arrives after the 30-second timeout, once this frame has returned, still finds
        // them.
        auto result = std::make_shared<std::promise<Result>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        LibuvLoop* sdk = &loop;
        std::function<void(Args...)> done = [result, calls, sdk](Args... args) {
            EXPECT_TRUE(sdk->isCurrentThread());
            // Only the first call fulfils the promise; a second set_value on a std::promise would
            // throw future_error, so later calls are only counted.
            if (calls->fetch_add(1) == 0) {
                result->set_value(Result(std::move(args)...));
            }
        };
        loop.post([start, done] { start(done); });
        auto future = result->get_future();
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            // A timed-out call yields a value-initialised tuple, for example a null pointer for
            // each shared_ptr result.
            return Result{};
        }
        return future.get();
    }

    // The finished actions of one type that the caller's dispatcher saw.
    std::vector<std::shared_ptr<ActionData>> finishedOf(ActionType type) {
        std::vector<std::shared_ptr<ActionData>> found;
        for (const auto& action : dispatcher.finished()) {
            if (action->getType() == static_cast<std::int32_t>(type)) {
                found.push_back(action);
            }
        }
        return found;
    }

    // Seconds since 1970 of a local time.
    static std::int64_t localTime(int year, int month, int day, int hour, int minute,
                                  int second) {
        std::tm parts{};
        parts.tm_year = year - 1900;
        parts.tm_mon = month - 1;
        parts.tm_mday = day;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        // tm_isdst -1 leaves the daylight-saving choice to mktime; mktime also normalises fields
        // out of range, so day 32 of January becomes 1 February.
        parts.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&parts));
    }

    static std::int64_t wallNow() {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    ApiManager* manager_ = nullptr;
    BackupManager* scheduler_ = nullptr;
    // Atomic because the test thread writes it while the scheduler's clock reads it on the SDK
    // loop.
    std::atomic<std::int64_t> shift_{0};

private:
    static std::shared_ptr<MutableNodeData> makeChild(std::uint64_t id, std::uint64_t parent,
                                                      std::int32_t type, const std::string& name,
                                                      std::uint64_t filesystemRoot) {
        auto node = std::make_shared<MutableNodeData>();
        node->setId(id);
        node->setParent(parent);
        node->setType(type);
        node->setName(name);
        node->setFilesystem(filesystemRoot << FilesystemData::kRootShift);
        return node;
    }
};

}  // namespace velmora::test
