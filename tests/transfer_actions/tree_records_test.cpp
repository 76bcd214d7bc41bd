// A folder tree's records live only while they have work to do: once a file finished, its
// record is let go, while the action's counters still add up every file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/command_output.h"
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

// A ZIP of a tree with more files than a download walks ahead: its records are made as the walk
// reaches them (the first bytes come before every file is queued), and the archive holds the
// empty folder's entry first, then every file once, in the walk's order (by name here).
TEST_F(TreeRecordsTest, AZipOfAWideTreeQueuesItsFilesAsItGoes) {
    constexpr int kWide = 1030;  // more than the files a walk runs ahead
    const auto folder = uploadWideTree(kWide);
    ASSERT_NE(folder, 0u);
    const auto out = files.file("zips");
    std::filesystem::create_directories(out);
    auto download = folderDownload(ActionType::DOWNLOAD_ZIP, folder, out + "/wide");
    ASSERT_TRUE(runTransfer(*b, download, std::chrono::seconds(600)));
    EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(download->getValue1(), 4 * kWide);
    EXPECT_EQ(download->getValue2(), 4 * kWide);
    EXPECT_GT(bytesQueuedAtFirstProgress(download), 0);
    EXPECT_LT(bytesQueuedAtFirstProgress(download), 4 * kWide);
    const auto archive = out + "/wide.zip";
    EXPECT_NE(commandOutput("unzip -t '" + archive + "' 2>&1").find("No errors detected"),
              std::string::npos);
    std::string expected = "wide/nothing/\n";
    for (int i = 0; i < kWide; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "wide/files/f%04d\n", i);
        expected += name;
    }
    EXPECT_EQ(commandOutput("python3 -c 'import sys, zipfile; "
                            "print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' '" +
                            archive + "'"),
              expected);
    const auto extracted = files.file("extracted");
    commandOutput("unzip -q '" + archive + "' -d '" + extracted + "'");
    EXPECT_EQ(diff(files.file("wide"), extracted + "/wide"), "");
}

}  // namespace
}  // namespace velmora::test
