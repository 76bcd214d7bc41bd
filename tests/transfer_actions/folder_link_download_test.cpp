// A folder shared by link and downloaded by someone without the account: the DOWNLOAD of the
// link opens a second API manager on the link, reads the shared tree there and downloads its
// files through the caller's own transfer manager inside the link session.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "DownloadMessage_generated.h"
#include "link_fixture.h"
#include "support/held_answer.h"
#include "support/temp_folder.h"
#include "transfer/transfer_manager.h"
#include "velmora/error.h"

namespace velmora::test {
namespace {

class FolderLinkDownloadTest : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        visitor = std::make_unique<CloudClient>("session-visitor", master, fingerprintKey);
    }
    void TearDown() override {
        visitor.reset();
        LinkFixture::TearDown();
    }

    // Counts log lines of exactly `text`.
    std::size_t logged(const std::string& text) {
        const auto lines = log.lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.text == text; }));
    }

    // The `count`th link session so far has ended: logged out (its cache file gone from the
    // data folder) and shut down.
    bool linkSessionEnded(std::size_t count) {
        if (!visitor->eventually([&] { return logged("[dflta] Link session closed") >= count; })) return false;
        for (const auto& entry : std::filesystem::directory_iterator(visitor->dataFolder())) {
            const auto name = entry.path().filename().string();
            if (name.rfind("cloud-v27-", 0) == 0 && name.rfind("cloud-v27-session-", 0) != 0) {
                ADD_FAILURE() << "link session cache left: " << name;
            }
        }
        return true;
    }

    // Cleared from the queue, the processor of `download` (the `count`th so far) is deleted.
    bool deletedWhenCleared(const std::shared_ptr<MutableActionData>& download, std::size_t count) {
        visitor->onLoop([&] { visitor->manager().getTransferManager()->clearFinishedAction(download->getId()); });
        return visitor->eventually([&] { return logged("Deleting DownloadFolderLinkTransferAction") >= count; });
    }

    // The session texts that the download link requests named.
    std::set<std::string> downloadSessions() {
        std::set<std::string> sessions;
        for (const auto& message : cloud.endpoint.messages()) {
            if (message.identifier != "DOWM") continue;
            const auto* sent = flatbuffers::GetSizePrefixedRoot<DownloadMessage>(message.bytes.data());
            sessions.insert(sent->session() ? sent->session()->str() : std::string());
        }
        return sessions;
    }

    // A link download of the sample tree into "down", under way with its first chunk held by
    // `chunk`; null when it did not get there.
    std::shared_ptr<MutableActionData> downloadHeldAtItsFirstChunk(HeldAnswer& chunk) {
        const auto tree = uploadSampleTree();
        if (tree == 0) return nullptr;
        storage.script(LoopbackTransferStorage::kDownload, 0, {chunk.fault()});
        auto download = linkDownload(linkTo(tree), files.file("down"));
        startTransfer(*visitor, download);
        return chunk.waitHeld() ? download : nullptr;
    }

    // Everything below the test's file folder, relative.
    std::vector<std::string> made() {
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(files.path())) {
            paths.push_back(std::filesystem::relative(entry.path(), files.path()).string());
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // Someone without the account's session or keys.
    std::unique_ptr<CloudClient> visitor;
};

TEST_F(FolderLinkDownloadTest, ASharedTreeDownloadsIdenticallyThroughTheLinkSession) {
    const auto tree = uploadSampleTree();
    ASSERT_NE(tree, 0u);
    const std::string link = linkTo(tree);
    const auto target = files.file("down");
    std::filesystem::create_directories(target);
    auto download = linkDownload(link, target + "/tree");
    ASSERT_TRUE(runTransfer(*visitor, download));
    expectSampleTreeDownloaded(download, target + "/tree");
    // Every file went through the one link session that the login opened.
    ASSERT_EQ(cloud.links().sessions().size(), 1u);
    EXPECT_EQ(downloadSessions(), (std::set<std::string>{cloud.links().sessions()[0].text}));
    EXPECT_TRUE(linkSessionEnded(1));
    EXPECT_TRUE(deletedWhenCleared(download, 1));
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Download folder link. Pending 0 files and 0 folders"));
    // The visitor's own session was never used for the tree.
    EXPECT_EQ(visitor->manager().getSession(), "session-visitor");

    // Into a folder that exists already, with its files: the same tree again.
    auto again = linkDownload(link, target + "/tree");
    ASSERT_TRUE(runTransfer(*visitor, again));
    EXPECT_TRUE(again->getError().isSuccess()) << again->getErrorName();
    EXPECT_EQ(diff(files.file("tree"), target + "/tree"), "");
    EXPECT_TRUE(linkSessionEnded(2));
    EXPECT_TRUE(deletedWhenCleared(again, 2));
}

// A shared tree with more files than a download walks ahead: the records are made as the walk
// reaches them (the first bytes come before every file is queued), and the tree arrives whole.
TEST_F(FolderLinkDownloadTest, AWideSharedTreeQueuesItsFilesAsItGoes) {
    constexpr int kWide = 1030;  // more than the files a walk runs ahead
    const auto tree = uploadWideTree(kWide);
    ASSERT_NE(tree, 0u);
    const std::string link = linkTo(tree);
    const auto target = files.file("down");
    std::filesystem::create_directories(target);
    auto download = linkDownload(link, target + "/wide");
    ASSERT_TRUE(runTransfer(*visitor, download, std::chrono::seconds(600)));
    EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(download->getValue1(), 4 * kWide);
    EXPECT_EQ(download->getValue2(), 4 * kWide);
    EXPECT_GT(bytesQueuedAtFirstProgress(download), 0);
    EXPECT_LT(bytesQueuedAtFirstProgress(download), 4 * kWide);
    EXPECT_EQ(diff(files.file("wide"), target + "/wide"), "");
    EXPECT_TRUE(linkSessionEnded(1));
}

TEST_F(FolderLinkDownloadTest, HostileNamesInTheLinkedTreeWriteNothingOutsideTheTarget) {
    const auto folder = add(*a, drive, "shared");
    const auto dots = add(*a, folder, "..");
    add(*a, dots, "escaped");
    const auto slash = add(*a, folder, "a/b");
    add(*a, slash, "inside");
    add(*a, folder, "fine");
    const std::string link = linkTo(folder);
    const auto root = files.file("hostile");
    std::filesystem::create_directories(root);
    auto download = linkDownload(link, root + "/shared");
    ASSERT_TRUE(runTransfer(*visitor, download));
    EXPECT_EQ(download->getError().getCode(), kForbidden) << download->getErrorName();
    EXPECT_EQ(download->getNumber3(), 2);
    EXPECT_EQ(made(), (std::vector<std::string>{"hostile", "hostile/shared", "hostile/shared/fine"}));
    EXPECT_TRUE(linkSessionEnded(1));
    EXPECT_TRUE(deletedWhenCleared(download, 1));
}

// Each of these ends the download with a clear error, soon, without creating the target, and
// the processor and its link session still go away.
TEST_F(FolderLinkDownloadTest, ABadOrRefusedLinkEndsTheDownloadWithItsError) {
    const auto folder = add(*a, drive, "shared");
    add(*a, folder, "inner");
    const std::string link = linkTo(folder);
    const auto hash = link.find('#');
    std::string wrongKey = link;
    wrongKey[hash + 1] = wrongKey[hash + 1] == 'A' ? 'B' : 'A';
    const std::string unknown = std::string(kWebUrl) + "/folder/AAAAAAAAAAAAAAAAAAAAAA" + link.substr(hash);
    const struct {
        const char* name;
        std::string link;
        const char* refused;  // identifier refused once by the service, or null
        std::int32_t error;
        bool session;  // whether a link session was opened (and must end)
    } cases[] = {
        {"wrong key", wrongKey, nullptr, kCryptographicError, true},
        {"missing link", unknown, nullptr, kNotFound, true},
        {"no folder link", std::string(kWebUrl) + "/folder/#" + link.substr(hash + 1), nullptr, kWrongParameters,
         false},
        {"file link", std::string(kWebUrl) + "/file/" + link.substr(link.find("/folder/") + 8), nullptr,
         kWrongParameters, false},
        {"login refused", link, "LILM", 11, true},
        {"tree refused", link, "GENM", 8, true},
    };
    std::size_t ran = 0;
    std::size_t sessions = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused) cloud.links().refuseNext(c.refused, c.error);
        const auto target = files.file(std::string("down-") + std::to_string(ran));
        auto download = linkDownload(c.link, target);
        ASSERT_TRUE(runTransfer(*visitor, download, std::chrono::seconds(30)));
        ++ran;
        EXPECT_EQ(download->getError().getCode(), c.error) << download->getErrorName();
        EXPECT_EQ(finishes(download), 1);
        EXPECT_FALSE(std::filesystem::exists(target));
        if (c.session) {
            EXPECT_TRUE(linkSessionEnded(++sessions));
        }
        EXPECT_TRUE(deletedWhenCleared(download, ran));
    }
}

TEST_F(FolderLinkDownloadTest, ACancelledDownloadEndsItsRecordsAndItsLinkSession) {
    const auto tree = uploadSampleTree();
    ASSERT_NE(tree, 0u);
    const std::string link = linkTo(tree);
    // The first chunk is held back, so the cancel comes while the download is under way.
    HeldAnswer chunk;
    storage.script(LoopbackTransferStorage::kDownload, 0, {chunk.fault()});
    const auto target = files.file("down");
    auto download = linkDownload(link, target);
    startTransfer(*visitor, download);
    ASSERT_TRUE(chunk.waitHeld());
    visitor->onLoop([&] { visitor->manager().getTransferManager()->cancelAction(download->getId()); });
    ASSERT_TRUE(waitFinished(download, std::chrono::seconds(30)));
    EXPECT_EQ(download->getError().getCode(), kCancelled);
    EXPECT_EQ(finishes(download), 1);
    EXPECT_TRUE(linkSessionEnded(1));
    EXPECT_TRUE(deletedWhenCleared(download, 1));
}

// A listing that fails while a file of the tree is downloading ends that file too: the run
// finishes with the listing's error only once nothing of it runs, so clearing it (or the reset
// of a logout) right away frees nothing that a running download still reports to, and the
// download processor is free for the next download.
TEST_F(FolderLinkDownloadTest, AFailedListingEndsTheRunningFileBeforeTheRunEnds) {
    const auto tree = uploadSampleTree();
    ASSERT_NE(tree, 0u);
    const std::string link = linkTo(tree);
    // The session's first load holds the tree's top level only: each folder below is listed
    // on its own.
    cloud.setLinkedLoadDepth(1);
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "cleared");
        // The load of the top level passes; the first listing below it is refused while the big
        // file's first chunk is held back.
        cloud.links().refuseNext("GENM", 0);
        cloud.links().refuseNext("GENM", 8);
        storage.script(LoopbackTransferStorage::kDownload, 0,
                       {faults::delay(std::chrono::milliseconds(2000))});
        const auto target = files.file(reset ? "down-reset" : "down-cleared");
        auto download = linkDownload(link, target);
        ASSERT_TRUE(runTransfer(*visitor, download, std::chrono::seconds(60)));
        EXPECT_EQ(download->getError().getCode(), 8) << download->getErrorName();
        EXPECT_EQ(finishes(download), 1);
        EXPECT_FALSE(std::filesystem::exists(target + "/big.bin"));
        visitor->onLoop([&] {
            auto* transfers = visitor->manager().getTransferManager();
            if (reset) {
                transfers->reset();
            } else {
                transfers->clearFinishedAction(download->getId());
            }
        });
        // The one download processor takes the next download only once it is free.
        auto next = linkDownload(link, files.file(reset ? "next-reset" : "next-cleared"));
        ASSERT_TRUE(runTransfer(*visitor, next, std::chrono::seconds(60)));
        EXPECT_TRUE(next->getError().isSuccess()) << next->getErrorName();
    }
}

// The link session goes down off the SDK loop: while its teardown is held (after its loops have
// been joined, as its modules go), another action of the same SDK loop runs to its end, and the
// download finishes only once the teardown is done.
TEST_F(FolderLinkDownloadTest, ALinkSessionsEndHoldsUpNoOtherActionOfItsSdkLoop) {
    const auto folder = add(*a, drive, "shared");
    add(*a, folder, "inner");
    const std::string link = linkTo(folder);
    HeldAnswer teardown;
    log.holdAt("Deleting CryptoModule", teardown.gate());
    // A loop held up by the teardown would never run the action; a minute says so soon enough.
    visitor->setCeiling(std::chrono::seconds(60));
    auto download = linkDownload(link, files.file("down"));
    startTransfer(*visitor, download);
    ASSERT_TRUE(teardown.waitHeld());
    auto list = std::make_shared<MutableActionData>(ActionType::GET_TRANSFERS);
    list->setNumber3(4);
    list->setNumber1(6);
    const auto notes = visitor->execute(list);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "finish");
    EXPECT_FALSE(download->isFinished());
    teardown.release();
    ASSERT_TRUE(waitFinished(download, std::chrono::seconds(60)));
    EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_TRUE(std::filesystem::is_directory(files.file("down/inner")));
    EXPECT_TRUE(linkSessionEnded(1));
}

// The caller's SDK goes away while its link download runs: the processor takes its link session
// (loop thread and manager) down with it, without a hang or a late callback.
TEST_F(FolderLinkDownloadTest, AClientShutDownMidDownloadTakesTheLinkSessionDown) {
    HeldAnswer chunk;
    ASSERT_TRUE(downloadHeldAtItsFirstChunk(chunk));
    visitor.reset();
    EXPECT_EQ(logged("Deleting DownloadFolderLinkTransferAction"), 1u);
}

// The caller's manager returns from its end only once the link session it handed off its loop
// has gone too: nothing of the session runs after the SDK. The session's teardown is held until
// the caller's own modules have gone.
TEST_F(FolderLinkDownloadTest, AClientsEndWaitsForItsLinkSessionsTeardown) {
    HeldAnswer chunk;
    ASSERT_TRUE(downloadHeldAtItsFirstChunk(chunk));
    HeldAnswer teardown;
    // The caller's own modules go on this thread, the session's on the teardown thread.
    log.holdAt("Deleting CryptoModule", teardown.gate(), std::this_thread::get_id());
    std::thread releaser([&] {
        if (!teardown.waitHeld()) return;
        // Bounded: the hold lets go by itself after two minutes.
        for (int i = 0; i < 6000 && logged("Deleting CryptoModule") < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        teardown.release();
    });
    visitor.reset();
    EXPECT_EQ(logged("Deleting ZipModule"), 2u);
    releaser.join();
}

}  // namespace
}  // namespace velmora::test
