// Files of one content uploaded at the same time: one client stores each content once, and
// every file comes down whole as a plain folder, as a ZIP archive and through a folder link
// (whose copy of the tree names each file's data by its content's fingerprint alone). An upload
// that waits for another of its content goes on by itself when that one ends without a node,
// and with its file's new content when the file changed during the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/mutable_node_data.h"
#include "link_fixture.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/held_answer.h"
#include "transfer/transfer_manager.h"
#include "velmora/error.h"

namespace velmora::test {
namespace {

constexpr const char* kWaitLine = "Waiting for an upload of the same content: ";

class IdenticalContentsTest : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        visitor = std::make_unique<CloudClient>("session-visitor", master, fingerprintKey);
    }
    void TearDown() override {
        cloud.setAnswerHook({});
        visitor.reset();
        LinkFixture::TearDown();
    }

    // Writes `count` one-byte files f0000, f0001, ... into `folder`; file i holds the byte
    // `first` + i % `contents`.
    static void writeOneByteFiles(const std::string& folder, int count, int contents, int first) {
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%04d", i);
            writeBytes(folder + "/" + name, {static_cast<std::uint8_t>(first + i % contents)});
        }
    }
    // How many upload links the service handed out: one per content stored.
    std::size_t uploadsStored() const {
        std::size_t count = 0;
        for (const auto& message : cloud.endpoint.messages()) count += message.identifier == "UPLM";
        return count;
    }
    // Lines logged that begin with `prefix`.
    std::size_t loggedStarting(const std::string& prefix) const {
        std::size_t count = 0;
        for (const auto& line : log.lines()) count += line.text.rfind(prefix, 0) == 0;
        return count;
    }
    // Holds the answers to the next `uploads` chunks that start a file until that many
    // uploads have looked for their content in vain or wait for another upload: no upload can
    // then have made its node before every other one has looked. Chunks go to the storage, not
    // through the request channel, so lookups and waits go on meanwhile.
    void holdFirstChunksUntilLookedUp(std::size_t uploads) {
        const auto lookedUp = [this] {
            return loggedStarting("Identical node not found on server") + loggedStarting(kWaitLine);
        };
        const std::size_t target = lookedUp() + uploads;
        std::vector<ServiceFault> holds(uploads, [lookedUp, target](ServiceResponse&) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (lookedUp() < target && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        storage.script(LoopbackTransferStorage::kUpload, 0, std::move(holds));
    }
    // Downloads folder `id` as a plain folder and as a ZIP archive (device b) and through a
    // folder link (a visitor), and compares every file with `source` byte by byte.
    void expectEveryWayWhole(std::uint64_t id, const std::string& source, const std::string& name) {
        const auto down = files.file("down-" + name);
        std::filesystem::create_directories(down);
        {
            SCOPED_TRACE("plain folder");
            auto plain = folderDownload(ActionType::DOWNLOAD, id, down + "/plain");
            ASSERT_TRUE(runTransfer(*b, plain, std::chrono::seconds(600)));
            EXPECT_TRUE(plain->getError().isSuccess()) << plain->getErrorName();
            EXPECT_EQ(plain->getNumber3(), 0);
            EXPECT_EQ(diff(source, down + "/plain"), "");
        }
        {
            SCOPED_TRACE("ZIP");
            auto zip = folderDownload(ActionType::DOWNLOAD_ZIP, id, down + "/" + name);
            ASSERT_TRUE(runTransfer(*b, zip, std::chrono::seconds(600)));
            EXPECT_TRUE(zip->getError().isSuccess()) << zip->getErrorName();
            EXPECT_EQ(zip->getNumber3(), 0);
            const auto unpacked = down + "/unzipped";
            commandOutput("unzip -q '" + down + "/" + name + ".zip' -d '" + unpacked + "'");
            EXPECT_EQ(diff(source, unpacked + "/" + name), "");
        }
        {
            SCOPED_TRACE("folder link");
            auto linked = linkDownload(linkTo(id), down + "/linked");
            ASSERT_TRUE(runTransfer(*visitor, linked, std::chrono::seconds(600)));
            EXPECT_TRUE(linked->getError().isSuccess()) << linked->getErrorName();
            EXPECT_EQ(linked->getNumber3(), 0);
            EXPECT_EQ(diff(source, down + "/linked"), "");
        }
    }
    // A single-file UPLOAD of `path` into `parent`.
    static std::shared_ptr<MutableActionData> fileUpload(const std::string& path, std::uint64_t parent) {
        auto action = std::make_shared<MutableActionData>(ActionType::UPLOAD);
        action->setNumber1(kNodeFile);
        action->setText5(path);
        action->setNodeId3(parent);
        action->setFileSize(static_cast<std::int64_t>(std::filesystem::file_size(path)));
        return action;
    }
    // Downloads the file `name` under `parent` as device b knows it; its bytes.
    Bytes downloaded(std::uint64_t parent, const std::string& name) {
        auto node = childOf(*b, parent, name);
        EXPECT_TRUE(node) << name;
        if (!node) return {};
        const auto path = files.file("got-" + name);
        auto download = folderDownload(ActionType::DOWNLOAD, node->getId(), path);
        download->setFileSize(node->getSize());
        download->setCryptoScheme(node->getScheme());
        download->setKeyMaterial(key_slot::kKey, *node->getKey());
        EXPECT_TRUE(runTransfer(*b, download));
        EXPECT_TRUE(download->getError().isSuccess()) << name << ": " << download->getErrorName();
        return readBytes(path);
    }

    // Two single-file uploads of one content of 300,000 bytes on device a, each into a folder
    // of its own: the holder (file "h" + tag) is held at its fingerprint lookup by `lookup`
    // until released, and the waiter (file "w" + tag) has logged that it waits for it.
    struct HeldPair {
        HeldAnswer lookup;
        Bytes content;
        std::string tag;
        // Contents stored before the two started.
        std::size_t storedBefore = 0;
        std::uint64_t holderFolder = 0;
        std::uint64_t waiterFolder = 0;
        std::string holderPath;
        std::string waiterPath;
        std::shared_ptr<MutableActionData> holder;
        std::shared_ptr<MutableActionData> waiter;
    };
    // The content and the tag follow from `seed`.
    void startHeldPair(std::uint8_t seed, HeldPair& pair) {
        pair.content = patternedBytes(300000, seed);
        pair.tag = std::to_string(seed);
        const auto& tag = pair.tag;
        pair.holderFolder = add(*a, drive, "holder" + tag);
        pair.waiterFolder = add(*a, drive, "waiter" + tag);
        ASSERT_NE(pair.holderFolder, 0u);
        ASSERT_NE(pair.waiterFolder, 0u);
        pair.holderPath = files.file("h" + tag);
        pair.waiterPath = files.file("w" + tag);
        writeBytes(pair.holderPath, pair.content);
        writeBytes(pair.waiterPath, pair.content);
        pair.storedBefore = uploadsStored();
        holdFirstFingerprintLookup(pair.lookup);
        pair.holder = fileUpload(pair.holderPath, pair.holderFolder);
        pair.waiter = fileUpload(pair.waiterPath, pair.waiterFolder);
        startTransfer(*a, pair.holder);
        ASSERT_TRUE(pair.lookup.waitHeld());
        startTransfer(*a, pair.waiter);
        ASSERT_TRUE(waitsLogged(pair.waiterPath));
    }
    // Holds the answer to the next fingerprint lookup until `lookup` is released.
    void holdFirstFingerprintLookup(HeldAnswer& lookup) {
        auto gate = lookup.gate();
        auto once = std::make_shared<std::atomic<bool>>(false);
        cloud.setAnswerHook([gate, once](const ApiMessage& message) {
            if (message.identifier == "GNFM" && !once->exchange(true)) gate();
        });
    }
    // Whether the upload of `path` logged (within a minute) that it waits for another.
    bool waitsLogged(const std::string& path) {
        return a->eventually([&] { return log.contains(spdlog::level::debug, kWaitLine + path); });
    }

    // Someone without the account's session or keys.
    std::unique_ptr<CloudClient> visitor;
};

// A folder of 1,030 one-byte files of few contents: every content is stored once, every upload
// reports success, and every file comes down whole each way.
TEST_F(IdenticalContentsTest, AFolderOfFewContentsStoresEachOnceAndDownloadsWholeEveryWay) {
    constexpr int kFiles = 1030;
    // Each case's contents are new to the account: none is found among the earlier case's.
    int first = 0;
    for (const int contents : {3, 200}) {
        SCOPED_TRACE(std::to_string(contents) + " contents");
        const std::string name = "same" + std::to_string(contents);
        const auto source = files.file(name);
        writeOneByteFiles(source, kFiles, contents, first);
        first += contents;
        const auto storedBefore = uploadsStored();
        auto upload = folderUpload(source, drive);
        ASSERT_TRUE(runTransfer(*a, upload, std::chrono::seconds(600)));
        EXPECT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
        EXPECT_EQ(upload->getNumber3(), 0);
        EXPECT_EQ(uploadsStored() - storedBefore, static_cast<std::size_t>(contents));
        auto folder = childOf(*a, drive, name);
        ASSERT_TRUE(folder);
        ASSERT_TRUE(caughtUp(*b));
        expectEveryWayWhole(folder->getId(), source, name);
    }
}

// Two folders of the same files uploaded at once, no file stored before every one has looked
// for its content: each content is stored once, and both folders come down whole.
TEST_F(IdenticalContentsTest, TwoFoldersOfIdenticalFilesUploadedAtOnceStoreEachContentOnce) {
    // Both folders' uploads run at once on the manager's processors.
    constexpr int kFiles = 4;
    const auto left = files.file("left");
    const auto right = files.file("right");
    for (const auto& folder : {left, right}) {
        std::filesystem::create_directories(folder);
        for (int i = 0; i < kFiles; ++i) {
            writeBytes(folder + "/f" + std::to_string(i), patternedBytes(1000 + 1000 * i, 30 + i));
        }
    }
    const auto storedBefore = uploadsStored();
    holdFirstChunksUntilLookedUp(2 * kFiles);
    auto leftUpload = folderUpload(left, drive);
    auto rightUpload = folderUpload(right, drive);
    startTransfer(*a, leftUpload);
    startTransfer(*a, rightUpload);
    ASSERT_TRUE(waitFinished(leftUpload));
    ASSERT_TRUE(waitFinished(rightUpload));
    for (const auto& upload : {leftUpload, rightUpload}) {
        EXPECT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
        EXPECT_EQ(upload->getNumber3(), 0);
    }
    EXPECT_EQ(uploadsStored() - storedBefore, static_cast<std::size_t>(kFiles));
    EXPECT_EQ(loggedStarting(kWaitLine), static_cast<std::size_t>(kFiles));
    ASSERT_TRUE(caughtUp(*b));
    for (const auto& [path, name] : {std::pair{left, "left"}, std::pair{right, "right"}}) {
        SCOPED_TRACE(name);
        auto folder = childOf(*a, drive, name);
        ASSERT_TRUE(folder);
        const auto down = files.file(std::string("down-") + name);
        auto download = folderDownload(ActionType::DOWNLOAD, folder->getId(), down);
        ASSERT_TRUE(runTransfer(*b, download));
        EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
        EXPECT_EQ(diff(path, down), "");
    }
}

// Two devices that upload one content at once store it twice, under two keys: no client can
// know of the other's upload. A share link's copy of both files still serves each copy the data
// of the file it was copied from, whose key it carries.
TEST_F(IdenticalContentsTest, CopiesOfAContentStoredTwiceDownloadWholeThroughALink) {
    const auto pair = add(*a, drive, "pair");
    ASSERT_NE(pair, 0u);
    ASSERT_TRUE(caughtUp(*b));
    const auto source = files.file("pair");
    std::filesystem::create_directories(source);
    const Bytes content = patternedBytes(5000, 77);
    writeBytes(source + "/from-a", content);
    writeBytes(source + "/from-b", content);
    const auto storedBefore = uploadsStored();
    holdFirstChunksUntilLookedUp(2);
    auto fromA = fileUpload(source + "/from-a", pair);
    auto fromB = fileUpload(source + "/from-b", pair);
    startTransfer(*a, fromA);
    startTransfer(*b, fromB);
    ASSERT_TRUE(waitFinished(fromA));
    ASSERT_TRUE(waitFinished(fromB));
    EXPECT_TRUE(fromA->getError().isSuccess()) << fromA->getErrorName();
    EXPECT_TRUE(fromB->getError().isSuccess()) << fromB->getErrorName();
    ASSERT_EQ(uploadsStored() - storedBefore, 2u);
    ASSERT_TRUE(caughtUp(*a));
    const auto down = files.file("down-pair");
    auto linked = linkDownload(linkTo(pair), down);
    ASSERT_TRUE(runTransfer(*visitor, linked));
    EXPECT_TRUE(linked->getError().isSuccess()) << linked->getErrorName();
    EXPECT_EQ(linked->getNumber3(), 0);
    EXPECT_EQ(diff(source, down), "");
}

// An upload waits for the one of its content in flight; when that one ends without a node
// (cancelled, refused by the service, retrying after its file changed) the waiter goes on by
// itself and stores the content. A waiter cancelled while it waits ends at once, and the one
// it waited for is not disturbed.
TEST_F(IdenticalContentsTest, AWaitingUploadGoesOnByItselfWhenTheOneItWaitsForMakesNoNode) {
    enum class Fate { kCancelled, kRefused, kRetrying, kWaiterCancelled };
    struct Case {
        const char* name;
        Fate fate;
    };
    const Case cases[] = {
        {"holder cancelled", Fate::kCancelled},
        {"holder refused", Fate::kRefused},
        {"holder retrying", Fate::kRetrying},
        {"waiter cancelled", Fate::kWaiterCancelled},
    };
    std::uint8_t seed = 90;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The holder's fingerprint lookup is held; the waiter then hashes its file and waits.
        HeldPair pair;
        startHeldPair(++seed, pair);
        ASSERT_FALSE(HasFatalFailure());
        const auto& content = pair.content;
        const auto& tag = pair.tag;
        const auto storedBefore = pair.storedBefore;
        const auto& holderFolder = pair.holderFolder;
        const auto& waiterFolder = pair.waiterFolder;
        const auto& holderPath = pair.holderPath;
        const auto& holder = pair.holder;
        const auto& waiter = pair.waiter;

        const auto cancel = [&](const std::shared_ptr<MutableActionData>& action) {
            a->onLoop([&] { a->manager().getTransferManager()->cancelAction(action->getId()); });
        };
        switch (c.fate) {
            case Fate::kCancelled:
                cancel(holder);
                break;
            case Fate::kRefused:
                cloud.dropNode(holderFolder);
                break;
            case Fate::kRetrying:
                writeBytes(holderPath, patternedBytes(content.size(), 200));
                break;
            case Fate::kWaiterCancelled:
                cancel(waiter);
                break;
        }
        pair.lookup.release();
        ASSERT_TRUE(waitFinished(waiter));
        ASSERT_TRUE(waitFinished(holder, std::chrono::seconds(300)));
        cloud.setAnswerHook({});
        ASSERT_TRUE(caughtUp(*b));
        switch (c.fate) {
            case Fate::kCancelled:
            case Fate::kRefused:
                EXPECT_NE(holder->getError().getCode(), kSuccess);
                EXPECT_TRUE(waiter->getError().isSuccess()) << waiter->getErrorName();
                // A refused holder had stored its data before its node was refused.
                EXPECT_EQ(uploadsStored() - storedBefore, c.fate == Fate::kRefused ? 2u : 1u);
                EXPECT_EQ(downloaded(waiterFolder, "w" + tag), content);
                break;
            case Fate::kRetrying:
                // Both stored: the holder's file has another content by now.
                EXPECT_TRUE(holder->getError().isSuccess()) << holder->getErrorName();
                EXPECT_TRUE(waiter->getError().isSuccess()) << waiter->getErrorName();
                EXPECT_EQ(downloaded(waiterFolder, "w" + tag), content);
                EXPECT_EQ(downloaded(holderFolder, "h" + tag), patternedBytes(content.size(), 200));
                break;
            case Fate::kWaiterCancelled:
                EXPECT_EQ(waiter->getError().getCode(), kCancelled);
                EXPECT_TRUE(holder->getError().isSuccess()) << holder->getErrorName();
                EXPECT_EQ(uploadsStored() - storedBefore, 1u);
                EXPECT_EQ(downloaded(holderFolder, "h" + tag), content);
                break;
        }
    }
}

// A file saved again, replaced or removed while its upload waits for another of its content is
// looked at again once the wait ends: a changed file is stored with its new content, and its
// success is reported only then; a file gone ends with an error. The one it waited for keeps
// its own content.
TEST_F(IdenticalContentsTest, AFileChangedDuringItsWaitIsStoredWithItsNewContent) {
    enum class Change { kRewritten, kRewrittenKeepingItsTime, kReplaced, kRemoved, kDanglingLink };
    struct Case {
        const char* name;
        Change change;
        std::size_t newSize;  // of the new content, when there is one
    };
    const Case cases[] = {
        {"same size", Change::kRewritten, 300000},
        // Only the hash can tell this one from the content hashed before the wait.
        {"same size and time", Change::kRewrittenKeepingItsTime, 300000},
        {"new size", Change::kRewritten, 310000},
        {"saved under another name and renamed over it", Change::kReplaced, 300000},
        {"removed", Change::kRemoved, 0},
        {"replaced by a dangling link", Change::kDanglingLink, 0},
    };
    std::uint8_t seed = 120;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPair pair;
        startHeldPair(++seed, pair);
        ASSERT_FALSE(HasFatalFailure());
        const Bytes saved = patternedBytes(c.newSize, seed + 64);

        const auto& path = pair.waiterPath;
        switch (c.change) {
            case Change::kRewritten:
                writeBytes(path, saved);
                break;
            case Change::kRewrittenKeepingItsTime: {
                const auto time = std::filesystem::last_write_time(path);
                writeBytes(path, saved);
                std::filesystem::last_write_time(path, time);
                break;
            }
            case Change::kReplaced:
                writeBytes(path + ".new", saved);
                std::filesystem::rename(path + ".new", path);
                break;
            case Change::kRemoved:
                std::filesystem::remove(path);
                break;
            case Change::kDanglingLink:
                std::filesystem::remove(path);
                std::filesystem::create_symlink(path + ".gone", path);
                break;
        }
        // Still waiting: nothing of the waiter is reported while the holder is held.
        EXPECT_EQ(finishes(pair.waiter), 0);
        pair.lookup.release();
        ASSERT_TRUE(waitFinished(pair.waiter));
        ASSERT_TRUE(waitFinished(pair.holder));
        cloud.setAnswerHook({});
        ASSERT_TRUE(caughtUp(*b));
        EXPECT_TRUE(pair.holder->getError().isSuccess()) << pair.holder->getErrorName();
        EXPECT_EQ(downloaded(pair.holderFolder, "h" + pair.tag), pair.content);
        if (c.change == Change::kRemoved || c.change == Change::kDanglingLink) {
            EXPECT_EQ(pair.waiter->getError().getCode(), kIoError) << pair.waiter->getErrorName();
            EXPECT_EQ(uploadsStored() - pair.storedBefore, 1u);
            continue;
        }
        EXPECT_TRUE(pair.waiter->getError().isSuccess()) << pair.waiter->getErrorName();
        EXPECT_EQ(uploadsStored() - pair.storedBefore, 2u);
        EXPECT_EQ(downloaded(pair.waiterFolder, "w" + pair.tag), saved);
    }
}

// As a user meets it: a folder upload of two equal files of two chunks, the one that waits for
// the other saved again meanwhile, ends with no failed file and that file's new content in the
// cloud.
TEST_F(IdenticalContentsTest, AFolderUploadStoresTheNewContentOfACopySavedDuringItsWait) {
    const auto source = files.file("saved");
    std::filesystem::create_directories(source);
    const Bytes content = patternedBytes(1500000, 7);
    const std::vector<std::string> paths = {source + "/original", source + "/copy"};
    for (const auto& path : paths) writeBytes(path, content);
    HeldAnswer lookup;
    holdFirstFingerprintLookup(lookup);
    auto upload = folderUpload(source, drive);
    startTransfer(*a, upload);
    ASSERT_TRUE(lookup.waitHeld());
    // Whichever file came second waits for the first.
    std::string waiting;
    ASSERT_TRUE(a->eventually([&] {
        for (const auto& path : paths) {
            if (log.contains(spdlog::level::debug, kWaitLine + path)) waiting = path;
        }
        return !waiting.empty();
    }));
    writeBytes(waiting, patternedBytes(content.size(), 8));
    lookup.release();
    ASSERT_TRUE(waitFinished(upload));
    cloud.setAnswerHook({});
    EXPECT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
    EXPECT_EQ(upload->getNumber3(), 0);
    auto folder = childOf(*a, drive, "saved");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(caughtUp(*b));
    const auto down = files.file("down-saved");
    auto download = folderDownload(ActionType::DOWNLOAD, folder->getId(), down);
    ASSERT_TRUE(runTransfer(*b, download));
    EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(diff(source, down), "");
}

}  // namespace
}  // namespace velmora::test
