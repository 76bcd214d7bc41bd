// A folder tree's records live only while they have work to do: once a file finished, its
// record is let go, while the action's counters still add up every file.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/file_bytes.h"
#include "transfer_action_fixture.h"
#include "transfer_client.h"

namespace velmora::test {
namespace {

class TreeRecordsTest : public TransferActionFixture {
protected:
    static constexpr int kFolders = 3;
    static constexpr int kFilesPerFolder = 8;
    static constexpr int kFiles = kFolders * kFilesPerFolder;

    // Writes the tree; the bytes of all its files.
    std::int64_t writeTree(const std::string& root) {
        std::int64_t total = 0;
        for (int f = 0; f < kFolders; ++f) {
            const auto folder = root + "/d" + std::to_string(f);
            std::filesystem::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const std::size_t size = 10 + static_cast<std::size_t>(f * kFilesPerFolder + i);
                writeBytes(folder + "/f" + std::to_string(i),
                           patternedBytes(size, static_cast<std::uint32_t>(f * 100 + i)));
                total += static_cast<std::int64_t>(size);
            }
        }
        return total;
    }

    // Every file counted, none failed, and of all the records the action showed at most two
    // were still held when the finish was heard: its last one, which the action keeps for the
    // caller, and the one whose own finish ended the action, which is still being told when the
    // action's finish is. With files moving several at a time these two often differ.
    void expectCountedAndLetGo(const std::shared_ptr<MutableActionData>& action,
                               std::int64_t total) {
        EXPECT_TRUE(action->getError().isSuccess()) << action->getErrorName();
        EXPECT_EQ(action->getNumber3(), 0);
        EXPECT_EQ(action->getValue1(), total);
        EXPECT_EQ(action->getValue2(), total);
        EXPECT_EQ(recordsSeen(action), kFiles);
        EXPECT_LE(recordsAliveAtFinish(action), 2);
        EXPECT_GE(recordsAliveAtFinish(action), 0);
        EXPECT_EQ(finishes(action), 1);
    }
};

TEST_F(TreeRecordsTest, FinishedRecordsLeaveWhileTheCountsStayRight) {
    const auto source = files.file("many");
    const auto total = writeTree(source);

    auto upload = folderUpload(source, drive);
    ASSERT_TRUE(runTransfer(*a, upload));
    expectCountedAndLetGo(upload, total);

    auto folder = childOf(*a, drive, "many");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(caughtUp(*b));
    const auto target = files.file("down");
    std::filesystem::create_directories(target);
    auto download = folderDownload(ActionType::DOWNLOAD, folder->getId(), target + "/many");
    ASSERT_TRUE(runTransfer(*b, download));
    expectCountedAndLetGo(download, total);
    EXPECT_EQ(diff(source, target + "/many"), "");
}

}  // namespace
}  // namespace velmora::test
