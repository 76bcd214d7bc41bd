// Snapshot runs of backups made with the device and backup actions, against the loopback cloud
// and its file storage: what a run leaves, how many snapshots stay, and what deleting a backup
// or its device does to a run in progress. Runs are handed to the transfer manager as the
// BACKUP action hands them over (the fixture's listener passes their end on to the scheduler).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup_manager.h"
#include "cloud_client.h"
#include "transfer_action_fixture.h"
#include "velmora/node_data.h"

namespace velmora::test {
namespace {

// Fixture for backup runs whose source files live in the temporary folder `local`; its helpers
// block on the client's SDK loop or poll, so each test reads in sequence.
class BackupActionRunsTest : public TransferActionFixture {
protected:
    void write(const std::string& relative, std::size_t size) {
        // The path is relative to the temporary folder; missing parent folders are created first,
        // so nested names like "sub/b.bin" work.
        const auto path = local.path() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        // The fill argument is the relative path's length in bytes, cut to 8 bits, so files whose
        // names differ in length get different contents.
        const Bytes bytes = filled(size, static_cast<std::uint8_t>(relative.size()));
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    std::shared_ptr<NodeData> createBackup(CloudClient& client, const std::string& name,
                                           std::int32_t limit) {
        // Text 5 is the backup's name, text 7 its source folder, and number 1 the snapshot limit
        // (the first test relies on a limit of 2 keeping two snapshots).
        auto action = run(client, ActionType::CREATE_BACKUP, [&](auto& a) {
            a.setText5(name);
            a.setText3("0 0 3 1 1 *");
            a.setText7(local.path().string());
            a.setNumber1(limit);
        });
        EXPECT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        // This is null when creation failed, so every caller asserts on it before use.
        return action->getNode();
    }

    // Starts a run of the backup's folder as the BACKUP action would; its action.
    std::shared_ptr<MutableActionData> startRun(CloudClient& client,
                                                const std::shared_ptr<NodeData>& backup) {
        // The action is handed to the transfer manager without waiting; callers wait with
        // waitFinished or poll the service themselves.
        auto action = std::make_shared<MutableActionData>(ActionType::BACKUP);
        action->setNode(backup);
        action->setText5(backup->getName());
        action->setNodeId2(backup->getId());
        action->setNumber1(kNodeFolder);
        startTransfer(client, action);
        return action;
    }
    // The backup manager is read inside a loop task because its state changes on the SDK loop.
    bool running(CloudClient& client, std::uint64_t backupId) {
        bool result = false;
        client.onLoop(
            [&] { result = client.manager().getBackupManager()->isBackupRunning(backupId); });
        return result;
    }
    // The condition is checked before each 100 ms sleep, so the default of 600 tries waits about
    // 60 s, and a condition already true costs no wait.
    static bool polled(const std::function<bool()>& condition, int tenths = 600) {
        for (int i = 0; i < tenths; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::shared_ptr<NodeList> snapshots(CloudClient& client, std::uint64_t backupId) {
        auto action =
            run(client, ActionType::GET_SNAPSHOTS, [&](auto& a) { a.setNodeId2(backupId); });
        EXPECT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        // With no nodes an empty list is returned, so callers can loop over the result without a
        // null check.
        return action->getNodes() ? action->getNodes() : std::make_shared<NodeList>();
    }
    // Index of the first captured line that starts with `prefix`, or -1.
    long lineOf(const std::string& prefix) {
        const auto lines = log.lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // rfind from position 0 matches only at the start, which makes this a prefix test.
            if (lines[i].text.rfind(prefix, 0) == 0)
                return static_cast<long>(i);
        }
        return -1;
    }
    // Service nodes below `id` (its subtree without it).
    std::size_t below(std::uint64_t id) {
        std::size_t count = 0;
        const auto nodes = cloud.nodes();
        std::vector<std::uint64_t> parents{id};
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& node : nodes) {
                if (std::find(parents.begin(), parents.end(), node.parent) != parents.end() &&
                    std::find(parents.begin(), parents.end(), node.handle) == parents.end()) {
                    parents.push_back(node.handle);
                    grew = true;
                }
            }
        }
        count = parents.size() - 1;
        return count;
    }

    // Source folder of every backup made in a test, removed with the fixture.
    TempFolder local;
};

TEST_F(BackupActionRunsTest, ARunLeavesASnapshotWithItsFilesAndCountsAndOldOnesArePurged) {
    CloudClient& a = *this->a;
    CloudClient& b = *this->b;
    // The three files give 3 + 10 + 1048581 = 1048594 bytes, and "sub" plus "sub/empty" are the
    // two folders the snapshot counts.
    write("a.txt", 3);
    write("ünï cødé.txt", 10);
    write("sub/b.bin", 1048576 + 5);
    std::filesystem::create_directories(local.path() / "sub" / "empty");
    auto laptop = run(a, ActionType::REGISTER_DEVICE, [](auto& x) { x.setText5("laptop"); });
    ASSERT_TRUE(laptop->getError().isSuccess());
    auto docs = createBackup(a, "docs", 2);
    ASSERT_TRUE(docs);

    std::vector<std::uint64_t> made;
    // Each run must finish before the next one starts: a second run of a running backup is
    // refused.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto action = startRun(a, docs);
        ASSERT_TRUE(waitFinished(action));
        EXPECT_FALSE(running(a, docs->getId()));
        auto last = run(a, ActionType::GET_LAST_SNAPSHOTS_BY_BACKUP, [&](auto& x) {
            x.setNodeId2(docs->getId());
            x.setNumber1(1);
        });
        ASSERT_TRUE(last->getNodes());
        ASSERT_EQ(last->getNodes()->size(), 1u);
        const auto& snapshot = *last->getNodes()->front();
        EXPECT_EQ(snapshot.getType(), kNodeSnapshot);
        EXPECT_EQ(snapshot.getStatus(), 0);
        EXPECT_EQ(snapshot.getNfiles(), 3);
        EXPECT_EQ(snapshot.getNfolders(), 2);
        EXPECT_EQ(snapshot.getNtrerror(), 0);
        EXPECT_EQ(snapshot.getSize(), 3 + 10 + 1048576 + 5);
        EXPECT_GT(snapshot.getFtime(), 0);
        EXPECT_EQ(std::string(snapshot.getName()).rfind("docs - ", 0), 0u) << snapshot.getName();
        if (i == 0) {
            auto files =
                run(a, ActionType::GET_CHILDREN, [&](auto& x) { x.setNodeId3(snapshot.getId()); });
            std::vector<std::string> names;
            for (const auto& node : *files->getNodes())
                names.push_back(node->getName());
            std::sort(names.begin(), names.end());
            // The names are sorted by bytes, and the UTF-8 lead byte of "ü" sorts after "s", which
            // puts "sub" before it.
            EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub", "ünï cødé.txt"}));
        }
        made.push_back(snapshot.getId());
        // Creation times in whole seconds order the snapshots.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    // The limit of 2 keeps the two newest.
    std::vector<std::uint64_t> kept;
    // Purging old snapshots can finish after the run does, so the list is polled until it holds
    // two; the oldest, made[0], is the one removed.
    ASSERT_TRUE(polled([&] {
        kept.clear();
        for (const auto& node : *snapshots(a, docs->getId()))
            kept.push_back(node->getId());
        return kept.size() == 2;
    })) << kept.size();
    EXPECT_EQ(kept, (std::vector<std::uint64_t>{made[1], made[2]}));
    EXPECT_TRUE(log.contains(spdlog::level::debug,
                             "There are too many snapshots for backup docs (3 of 2)"));

    // The second manager sees the same snapshots, newest first.
    ASSERT_TRUE(caughtUp(b));
    EXPECT_TRUE(run(b, ActionType::SELECT_DEVICE,
                    [&](auto& x) { x.setNodeId2(laptop->getNode()->getId()); })
                    ->getError()
                    .isSuccess());
    // With -1 as the count, both remaining snapshots come back, the newest first.
    auto seen = run(b, ActionType::GET_LAST_SNAPSHOTS_BY_BACKUP, [&](auto& x) {
        x.setNodeId2(docs->getId());
        x.setNumber1(-1);
    });
    ASSERT_TRUE(seen->getNodes());
    std::vector<std::uint64_t> newestFirst;
    for (const auto& node : *seen->getNodes())
        newestFirst.push_back(node->getId());
    EXPECT_EQ(newestFirst, (std::vector<std::uint64_t>{made[2], made[1]}));
    // With no input, the answer comes from the device selected on b, which is the newest snapshot
    // of its only backup that still has snapshots.
    auto lastOfDevice = run(b, ActionType::GET_LAST_SNAPSHOTS, [](auto&) {});
    ASSERT_TRUE(lastOfDevice->getNodes());
    ASSERT_EQ(lastOfDevice->getNodes()->size(), 1u);
    EXPECT_EQ(lastOfDevice->getNodes()->front()->getId(), made[2]);
}

TEST_F(BackupActionRunsTest, DeletingABackupOrItsDeviceStopsTheRunBeforeTheDelete) {
    CloudClient& a = *this->a;
    // Enough one-at-a-time uploads for the delete to come while the run goes on.
    for (int i = 0; i < 60; ++i)
        write("part " + std::to_string(i), 1048576);
    auto laptop = run(a, ActionType::REGISTER_DEVICE, [](auto& x) { x.setText5("laptop"); });
    ASSERT_TRUE(laptop->getError().isSuccess());
    const std::uint64_t laptopId = laptop->getNode()->getId();

    struct Case {
        const char* name;
        ActionType type;
        bool device;
    };
    // Deleting the device comes second, because it also removes "docs"'s device, and the check at
    // the end expects no current device.
    const Case cases[] = {
        {"docs", ActionType::DELETE_BACKUP, false},
        {"more", ActionType::DELETE_DEVICE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto backup = createBackup(a, c.name, 0);
        ASSERT_TRUE(backup);
        auto runAction = startRun(a, backup);
        // The snapshot exists and its first files are on their way.
        ASSERT_TRUE(polled([&] { return below(backup->getId()) >= 3; }));
        auto deleted =
            run(a, c.type, [&](auto& x) { x.setNodeId2(c.device ? laptopId : backup->getId()); });
        EXPECT_TRUE(deleted->getError().isSuccess()) << deleted->getErrorName();
        EXPECT_FALSE(running(a, backup->getId()));
        // The run was cancelled, and had ended, before the delete was sent.
        const long cancelled = lineOf("Cancelling the snapshot in progress of backup " +
                                      std::to_string(backup->getId()));
        const long ended = lineOf("Snapshot finished: " + std::string(c.name));
        const long sent = lineOf("[action][" + std::to_string(deleted->getId()) + "]" +
                                 deleted->getTypeName() + ": Action finished OK");
        EXPECT_GE(cancelled, 0);
        EXPECT_GT(ended, cancelled);
        EXPECT_GT(sent, ended);
        EXPECT_TRUE(log.contains(
            spdlog::level::err,
            "[" + std::string(c.name) + "] Snapshot finished with error 16: Cancelled"));
        // Nothing of it is left on the service, and nothing more arrives.
        const auto count = cloud.nodes().size();
        for (const auto& node : cloud.nodes())
            EXPECT_NE(node.handle, backup->getId());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(cloud.nodes().size(), count);
    }
    // Once the laptop is deleted, no current device is left to return.
    auto none = run(a, ActionType::GET_CURRENT_DEVICE, [](auto&) {});
    EXPECT_FALSE(none->getNode());
}

}  // namespace
}  // namespace velmora::test
