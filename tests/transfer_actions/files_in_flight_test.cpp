// Trees of many small files move several files at a time per direction: every byte arrives,
// and each action's caller hears its events in order (queued first, one finish, last).
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/file_bytes.h"
#include "transfer/transfer_manager.h"
#include "transfer_action_fixture.h"
#include "transfer_client.h"

namespace velmora::test {
namespace {

// Every notification the caller hears, per action, with the action's byte counts at that moment
// (read on the SDK loop, where the action data changes).
class EventLog : public ActionListener {
public:
    struct Event {
        char what;  // 'p' progress, 'e' error, 'f' finish
        std::int64_t done;
        std::int64_t total;
    };

    void onActionProgress(std::shared_ptr<ActionData> action) override { note('p', *action); }
    void onActionError(std::shared_ptr<ActionData> action) override { note('e', *action); }
    void onActionFinish(std::shared_ptr<ActionData> action) override { note('f', *action); }

    bool waitFinished(std::int32_t id) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(180), [&] {
            const auto& list = events_[id];
            return !list.empty() && list.back().what == 'f';
        });
    }
    std::vector<Event> events(std::int32_t id) {
        std::lock_guard lock(mutex_);
        return events_[id];
    }

private:
    void note(char what, const ActionData& action) {
        std::lock_guard lock(mutex_);
        events_[action.getId()].push_back({what, action.getValue2(), action.getValue1()});
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int32_t, std::vector<Event>> events_;
};

class FilesInFlightTest : public TransferActionFixture {
protected:
    // `folders` folders of `perFolder` files of 1 to about 9 KiB each, and one file of two
    // chunks and a bit at the top, all with different bytes.
    void writeManyFiles(const std::string& root, int folders, int perFolder) {
        std::uint32_t seed = 100;
        for (int f = 0; f < folders; ++f) {
            const auto folder = root + "/folder " + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int n = 0; n < perFolder; ++n) {
                const auto size = 1 + static_cast<std::size_t>(seed * 977u % 9000u);
                writeBytes(folder + "/file " + std::to_string(n), patternedBytes(size, seed));
                ++seed;
            }
        }
        writeBytes(root + "/two chunks", patternedBytes(2 * 1048576 + 77, seed));
    }

    // Hands the actions over in one task of `client`'s SDK loop, so that they run side by side.
    void handOverTogether(CloudClient& client,
                          const std::vector<std::shared_ptr<MutableActionData>>& actions) {
        client.onLoop([&] {
            for (const auto& action : actions) {
                action->setId(nextId_++);
                client.manager().getTransferManager()->processTransferAction(action, &events);
            }
        });
    }

    // The action succeeded and counted every byte, and its caller heard it queued first, then
    // progress and one finish as the last event.
    void expectOrderedSuccess(const std::shared_ptr<MutableActionData>& action) {
        ASSERT_TRUE(events.waitFinished(action->getId())) << "action " << action->getId();
        EXPECT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        EXPECT_EQ(action->getNumber3(), 0);
        const auto heard = events.events(action->getId());
        ASSERT_GE(heard.size(), 2u);
        EXPECT_EQ(heard.front().what, 'p');  // queued
        int finishes = 0;
        for (std::size_t n = 0; n < heard.size(); ++n) {
            EXPECT_NE(heard[n].what, 'e') << n;
            if (heard[n].what == 'f') ++finishes;
        }
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(heard.back().what, 'f');
        EXPECT_EQ(heard.back().done, heard.back().total);
        EXPECT_GT(heard.back().total, 2 * 1048576);
    }

    EventLog events;

private:
    std::int32_t nextId_ = 7100;
};

TEST_F(FilesInFlightTest, ManySmallFilesMoveSeveralAtATimeWithEveryByteAndOrderedEvents) {
    constexpr int kFolders = 3;
    constexpr int kPerFolder = 25;
    const auto source = files.file("many");
    writeManyFiles(source, kFolders, kPerFolder);

    auto upload = folderUpload(source, drive);
    handOverTogether(*a, {upload});
    expectOrderedSuccess(upload);
    auto folder = childOf(*a, drive, "many");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(caughtUp(*b));

    // Two downloads of the tree at once, to two places: each folder's files are queued
    // together, so each pass fills the whole download pool.
    const auto target = files.file("down");
    std::filesystem::create_directories(target);
    auto first = folderDownload(ActionType::DOWNLOAD, folder->getId(), target + "/one");
    auto second = folderDownload(ActionType::DOWNLOAD, folder->getId(), target + "/two");
    handOverTogether(*b, {first, second});
    expectOrderedSuccess(first);
    expectOrderedSuccess(second);
    EXPECT_EQ(diff(source, target + "/one"), "");
    EXPECT_EQ(diff(source, target + "/two"), "");
    std::size_t downloadProcessors = 0;
    b->onLoop([&] {
        downloadProcessors = b->manager().getTransferManager()->getProcessorCount(kDownload);
    });
    EXPECT_EQ(downloadProcessors, TransferManager::kProcessorLimit);

    // As a ZIP archive: its entries are written one file at a time all the same.
    auto zip = folderDownload(ActionType::DOWNLOAD_ZIP, folder->getId(), target + "/many");
    handOverTogether(*b, {zip});
    expectOrderedSuccess(zip);
    const auto tested = commandOutput("unzip -t '" + target + "/many.zip' 2>&1");
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
    const auto extracted = files.file("extracted");
    commandOutput("unzip -q '" + target + "/many.zip' -d '" + extracted + "' 2>&1");
    EXPECT_EQ(diff(source, extracted + "/many"), "");
}

}  // namespace
}  // namespace velmora::test
