// Backup runs: a snapshot node under the backup, the backup's local item uploaded into it, the
// snapshot's counters and final state stored, and the runs that cannot start or are cancelled.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "database/mutable_node_data.h"
#include "support/file_bytes.h"
#include "support/held_answer.h"
#include "support/scoped_time_zone.h"
#include "transfer/backup_folder_transfer_action.h"
#include "transfer/transfer_manager.h"
#include "transfer_action_fixture.h"
#include "transfer_client.h"

namespace velmora::test {
namespace {

class BackupRunTest : public TransferActionFixture {
protected:
    void SetUp() override {
        TransferActionFixture::SetUp();
        const auto backups = cloud.rootIds().at(1);
        device = add(*a, backups, "laptop", kNodeDevice);
        ASSERT_NE(device, 0u);
    }

    // A backup of `path` under the device; its id.
    std::uint64_t addBackup(const std::string& name, const std::string& path) {
        auto action = run(*a, ActionType::ADD_NODES, [&](MutableActionData& d) {
            auto node = std::make_shared<MutableNodeData>();
            node->setType(kNodeBackup);
            node->setName(name);
            node->setLpath(path);
            node->setCron("0 0 3 * * *");
            d.setNodes(std::make_shared<NodeList>(NodeList{node}));
            d.setNodeId3(device);
        });
        EXPECT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        return action->getNode() ? action->getNode()->getId() : 0;
    }

    std::shared_ptr<MutableActionData> backupRun(std::uint64_t backup, std::int32_t itemType,
                                                 const std::string& path = {}) {
        auto action = std::make_shared<MutableActionData>(ActionType::BACKUP);
        action->setNumber1(itemType);
        action->setNodeId2(backup);
        if (!path.empty()) action->setText5(path);
        return action;
    }

    // The snapshots of `backup` as `a`'s cache holds them once it caught up with the service.
    std::vector<std::shared_ptr<MutableNodeData>> snapshots(std::uint64_t backup) {
        EXPECT_TRUE(caughtUp(*a));
        auto list = a->call<std::shared_ptr<Cloud::NodeList>>(
            [&](Cloud& c, auto done) { c.getChildNodes(backup, 1, done); });
        return list ? *list : std::vector<std::shared_ptr<MutableNodeData>>{};
    }

    std::uint64_t device = 0;
};

TEST(SnapshotName, IsTheBackupNameAndTheLocalStartTime) {
    ScopedTimeZone zone("UTC0");
    // 5 March 2024, 14:07:09 UTC.
    EXPECT_EQ(snapshotName("Docs", 1709647629), "Docs - 2024_03_05 14_07_09");
}

TEST_F(BackupRunTest, ARunUploadsTheFolderIntoANewSnapshotWithItsCounters) {
    const auto source = files.file("docs");
    writeSampleTree(source);
    const auto backup = addBackup("Docs", source);
    auto run = backupRun(backup, kNodeFolder);
    const auto before = std::time(nullptr);
    ASSERT_TRUE(runTransfer(*a, run));
    EXPECT_TRUE(run->getError().isSuccess()) << run->getErrorName();
    EXPECT_EQ(finishes(run), 1);

    const auto list = snapshots(backup);
    ASSERT_EQ(list.size(), 1u);
    const auto& snapshot = list.front();
    EXPECT_EQ(snapshot->getType(), kNodeSnapshot);
    EXPECT_EQ(std::string(snapshot->getName()).rfind("Docs - ", 0), 0u) << snapshot->getName();
    EXPECT_EQ(snapshot->getStatus(), kSuccess);
    EXPECT_EQ(snapshot->getNfiles(), 5);
    EXPECT_EQ(snapshot->getNfolders(), 6);
    EXPECT_EQ(snapshot->getNtrerror(), 0);
    EXPECT_EQ(snapshot->getSize(), kSampleSize);
    EXPECT_GE(snapshot->getFtime(), before);
    EXPECT_STREQ(snapshot->getLpath(), source.c_str());

    // Its files match the local folder.
    ASSERT_TRUE(caughtUp(*b));
    const auto target = files.file("restored");
    auto download = folderDownload(ActionType::DOWNLOAD, snapshot->getId(), target);
    ASSERT_TRUE(runTransfer(*b, download));
    EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(diff(source, target), "");

    // A single-file backup makes a snapshot holding that file alone: the file is the backup's
    // local path, whatever text 5 says (a scheduled run puts the backup's name there).
    const auto fileBackup = addBackup("Small", source + "/nested/small.txt");
    auto file = backupRun(fileBackup, kNodeFile, "Small");
    ASSERT_TRUE(runTransfer(*a, file));
    EXPECT_TRUE(file->getError().isSuccess()) << file->getErrorName();
    const auto only = snapshots(fileBackup);
    ASSERT_EQ(only.size(), 1u);
    const auto& second = only.front();
    EXPECT_EQ(second->getStatus(), kSuccess);
    EXPECT_EQ(second->getNfiles(), 1);
    EXPECT_EQ(second->getSize(), 100);
    EXPECT_TRUE(childOf(*a, second->getId(), "small.txt"));
}

TEST_F(BackupRunTest, AFileThatCannotBeReadFailsTheRunAndIsCounted) {
    const auto source = files.file("flaky");
    std::filesystem::create_directories(source + "/z");
    writeBytes(source + "/big", patternedBytes(2 * 1048576, 1));
    writeBytes(source + "/z/victim", patternedBytes(10, 2));
    const auto backup = addBackup("Flaky", source);
    // Both files' first chunks (either file's may come first) are held until the victim has
    // gone, so the victim's upload cannot end, and check its file once more, before that.
    HeldAnswer firstChunk;
    HeldAnswer secondChunk;
    storage.script(LoopbackTransferStorage::kUpload, 0, {firstChunk.fault(), secondChunk.fault()});
    auto run = backupRun(backup, kNodeFolder);
    startTransfer(*a, run);
    ASSERT_TRUE(firstChunk.waitHeld());
    ASSERT_TRUE(secondChunk.waitHeld());
    std::filesystem::remove(source + "/z/victim");
    firstChunk.release();
    secondChunk.release();
    ASSERT_TRUE(waitFinished(run));
    EXPECT_EQ(run->getError().getCode(), kIoError) << run->getErrorName();
    EXPECT_EQ(run->getNumber3(), 1);
    const auto list = snapshots(backup);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front()->getStatus(), kIoError);
    EXPECT_EQ(list.front()->getNfiles(), 1);
    EXPECT_EQ(list.front()->getNtrerror(), 1);
    EXPECT_EQ(list.front()->getSize(), 2 * 1048576);

    // A single-file backup of a file that is gone finishes with the file's error.
    auto file = backupRun(addBackup("Victim", source + "/z/victim"), kNodeFile);
    ASSERT_TRUE(runTransfer(*a, file));
    EXPECT_EQ(file->getError().getCode(), kIoError) << file->getErrorName();
}

TEST_F(BackupRunTest, RunsThatCannotStartEndAtOnce) {
    const auto source = files.file("src");
    std::filesystem::create_directories(source);
    const auto backup = addBackup("Src", source);
    // A backup missing from the cache.
    auto missing = backupRun(0x7777, kNodeFolder);
    ASSERT_TRUE(runTransfer(*a, missing, std::chrono::seconds(30)));
    EXPECT_EQ(missing->getError().getCode(), kNotFound);
    // A second run of a backup that is running.
    auto first = backupRun(backup, kNodeFolder);
    auto second = backupRun(backup, kNodeFolder);
    startTransfer(*a, first, [&] { handOver(*a, second); });
    ASSERT_TRUE(waitFinished(first));
    ASSERT_TRUE(waitFinished(second));
    EXPECT_TRUE(first->getError().isSuccess()) << first->getErrorName();
    EXPECT_EQ(second->getError().getCode(), kServerIsBusy);
    EXPECT_EQ(snapshots(backup).size(), 1u);
}

TEST_F(BackupRunTest, CancelledRunsLeaveNoIncompleteSnapshot) {
    const auto source = files.file("cancel");
    std::filesystem::create_directories(source);
    writeBytes(source + "/big", patternedBytes(3 * 1048576, 1));
    const auto backup = addBackup("Cancel", source);

    // Before the snapshot exists: nothing is made.
    auto early = backupRun(backup, kNodeFolder);
    startTransfer(*a, early, [&] {
        a->manager().getTransferManager()->cancelAction(early->getId());
    });
    ASSERT_TRUE(waitFinished(early));
    EXPECT_EQ(early->getError().getCode(), kCancelled);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(snapshots(backup).empty());
    EXPECT_EQ(finishes(early), 1);

    // While a file uploads: the snapshot is stored as cancelled, then the action ends with 16.
    HeldAnswer chunk;
    storage.script(LoopbackTransferStorage::kUpload, 0, {chunk.fault()});
    auto late = backupRun(backup, kNodeFolder);
    startTransfer(*a, late);
    ASSERT_TRUE(chunk.waitHeld());
    a->onLoop([&] { a->manager().getTransferManager()->cancelAction(late->getId()); });
    ASSERT_TRUE(waitFinished(late));
    EXPECT_EQ(late->getError().getCode(), kCancelled);
    const auto list = snapshots(backup);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front()->getStatus(), kCancelled);
    EXPECT_NE(list.front()->getFtime(), 0);
}

// Cancelled while its snapshot is being made, and cleared from the queue at once: the run
// stays until the snapshot's answer has come and is stored as cancelled, and only then goes.
TEST_F(BackupRunTest, ARunClearedBeforeItsSnapshotExistsStillStoresItCancelled) {
    const auto source = files.file("cleared");
    std::filesystem::create_directories(source);
    writeBytes(source + "/file", patternedBytes(1000, 2));
    const auto backup = addBackup("Cleared", source);
    const auto addNodes = cloud.endpoint.handler("ADNM");
    HeldAnswer snapshotAnswer;
    cloud.endpoint.handle("ADNM",
                          [addNodes, hold = snapshotAnswer.gate()](const ApiMessage& message) {
                              hold();
                              return addNodes(message);
                          });
    auto run = backupRun(backup, kNodeFolder);
    startTransfer(*a, run);
    ASSERT_TRUE(snapshotAnswer.waitHeld());
    a->onLoop([&] {
        auto* transfers = a->manager().getTransferManager();
        transfers->cancelAction(run->getId());
        transfers->clearFinishedAction(run->getId());
    });
    EXPECT_TRUE(waitFinished(run));
    EXPECT_EQ(run->getError().getCode(), kCancelled);
    snapshotAnswer.release();
    cloud.endpoint.handle("ADNM", addNodes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool storedCancelled = false;
    while (!storedCancelled && std::chrono::steady_clock::now() < deadline) {
        const auto list = snapshots(backup);
        storedCancelled = list.size() == 1 && list.front()->getStatus() == kCancelled;
        if (!storedCancelled) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(storedCancelled);
    // Stopped, the run is freed.
    EXPECT_TRUE(a->eventually([&] {
        return log.contains(spdlog::level::debug, "Deleting BackupFolderTransferAction");
    }));
}

TEST_F(BackupRunTest, ARunWhoseFinalStateCannotBeStoredIsNoSuccess) {
    const auto source = files.file("lost");
    std::filesystem::create_directories(source);
    writeBytes(source + "/big", patternedBytes(2 * 1048576, 1));
    const auto backup = addBackup("Lost", source);
    HeldAnswer chunk;
    storage.script(LoopbackTransferStorage::kUpload, 0, {chunk.fault()});
    auto run = backupRun(backup, kNodeFolder);
    startTransfer(*a, run);
    ASSERT_TRUE(chunk.waitHeld());
    // The service loses the snapshot while its file uploads.
    const auto list = snapshots(backup);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front()->getStatus(), kIncomplete);
    cloud.dropNode(list.front()->getId());
    chunk.release();
    ASSERT_TRUE(waitFinished(run));
    EXPECT_EQ(run->getError().getCode(), kNotFound) << run->getErrorName();
    EXPECT_TRUE(log.contains(spdlog::level::err, "[bfta] Unable to store the snapshot state: Not found"));
}

}  // namespace
}  // namespace velmora::test
