#include "zip_fixture.h"

#include "../filesystem/wrapped_files.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/part_files.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>

namespace velmora {
namespace {

using TeskZipTest = testing::ZipFixture;

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

TEST_F(TeskZipTest, ArchiveIdsCountPerModule) {
    TeskZip& second = addModule();
    EXPECT_NE(second.getId(), zip_->getId());
    EXPECT_EQ(open(path("1.zip")), 1);
    EXPECT_EQ(open(path("2.zip")), 2);
    EXPECT_EQ(open(path("3.zip"), &second), 1);
    EXPECT_EQ(close(1), 0);
    EXPECT_EQ(close(2), 0);
    EXPECT_EQ(call([&](auto done) { second.close(1, done); }), 0);
    // Ids are not reused.
    EXPECT_EQ(open(path("4.zip")), 3);
}

TEST_F(TeskZipTest, CloseWaitsForTheLastWrite) {
    test::LogCapture log;
    const std::string archive = path("a.zip");
    const int32_t id = open(archive);
    ASSERT_EQ(id, 1);
    // Issued without waiting: the writes are still with the file layer when the close comes.
    testing::ZipResults all = results();
    zip_->entryOpen(id, "random.bin", all.next());
    for (int i = 0; i < 8; ++i) {
        std::string block = randomBytes(1 << 20, i);
        zip_->entryWrite(id, std::vector<uint8_t>(block.begin(), block.end()), all.next());
    }
    zip_->entryClose(id, all.next());
    zip_->close(id, all.next());
    for (int32_t result : all.wait()) {
        EXPECT_EQ(result, 0);
    }
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[zipio] Pending writes, postponing FCLOSE"));
    EXPECT_TRUE(log.contains(spdlog::level::debug, "[zipio] Running pending FCLOSE"));
    // The result came after the last byte was in the file.
    const std::string tested = unzipTest(archive);
    EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
}

TEST_F(TeskZipTest, OperationsOnArchivesThatAreNotOpenAreRefused) {
    const int32_t closed = open(path("closed.zip"));
    ASSERT_EQ(close(closed), 0);
    EXPECT_EQ(open(path("missing/folder/x.zip")), -1);
    // An archive still being created takes nothing yet. The ZIP loop is held until both calls
    // are queued, so that the entry's call comes before the archive's file is open, however
    // fast the open is.
    testing::ZipResults early = results();
    std::promise<void> queued;
    zipLoop_.post([held = queued.get_future().share()] { held.wait(); });
    zip_->open(path("early.zip"), early.next());
    zip_->entryOpen(3, "a", early.next());
    queued.set_value();
    const std::vector<int32_t> earlyResults = early.wait();
    EXPECT_EQ(earlyResults, (std::vector<int32_t>{3, -1}));

    for (int32_t id : {-1, 0, 99, closed, 2}) {
        SCOPED_TRACE(id);
        testing::ZipResults all = results();
        zip_->entryOpen(id, "a", all.next());
        zip_->entryWrite(id, {1, 2, 3}, all.next());
        zip_->entryClose(id, all.next());
        zip_->entryFolder(id, "f", all.next());
        zip_->close(id, all.next());
        zip_->abort(id, all.next());
        EXPECT_EQ(all.wait(), std::vector<int32_t>(6, -1));
    }
    EXPECT_EQ(close(3), 0);
}

TEST_F(TeskZipTest, EntryOperationsFollowTheWriter) {
    const std::string archive = path("a.zip");
    const int32_t id = open(archive);
    ASSERT_GT(id, 0);
    EXPECT_EQ(call([&](auto done) { zip_->entryWrite(id, {1}, done); }), -1);  // no entry
    EXPECT_EQ(call([&](auto done) { zip_->entryOpen(id, "../evil", done); }), -2);
    EXPECT_EQ(call([&](auto done) { zip_->entryFolder(id, "", done); }), -2);
    EXPECT_EQ(writeEntry(id, "good", {"x"}), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(close(id), 0);
    EXPECT_EQ(test::commandOutput("zipinfo -1 " + quoted(archive)), "good\n");
}

TEST_F(TeskZipTest, AbortRemovesTheFile) {
    const std::string archive = path("a.zip");
    const int32_t id = open(archive);
    ASSERT_GT(id, 0);
    EXPECT_EQ(writeEntry(id, "half", {randomBytes(600000, 1)}), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(call([&](auto done) { zip_->abort(id, done); }), -2);
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_EQ(close(id), -1);
}

// Whatever was at the path goes: a longer file leaves no tail, and a symbolic link is replaced,
// not written through.
TEST_F(TeskZipTest, NewArchiveReplacesWhatIsAtThePath) {
    const std::string target = path("target");
    {
        std::ofstream old(target, std::ios::binary);
        old << std::string(1 << 20, 'o');
    }
    std::filesystem::copy_file(target, path("longer.zip"));
    std::filesystem::create_symlink(target, path("link.zip"));
    for (const char* name : {"longer.zip", "link.zip"}) {
        SCOPED_TRACE(name);
        const std::string archive = path(name);
        const int32_t id = open(archive);
        ASSERT_GT(id, 0);
        EXPECT_EQ(writeEntry(id, "small", {"tiny"}), (std::vector<int32_t>{0, 0, 0}));
        EXPECT_EQ(close(id), 0);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(archive)));
        EXPECT_LT(std::filesystem::file_size(archive), 1000u);
        const std::string tested = unzipTest(archive);
        EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
    }
    EXPECT_EQ(std::filesystem::file_size(target), 1u << 20);
}

TEST_F(TeskZipTest, OpenFailsWhereNoFileCanBeMade) {
    std::filesystem::create_directory(path("folder"));
    for (const std::string& archive : {path("missing/a.zip"), path("folder"), std::string()}) {
        SCOPED_TRACE(archive);
        EXPECT_EQ(open(archive), -1);
    }
    EXPECT_TRUE(std::filesystem::is_directory(path("folder")));
}

// A write that the disk refuses fails the archive: later entry writes give -2 and the close
// removes the file and gives -2, whether the failure hits entry data or only the final
// directory.
TEST_F(TeskZipTest, FullDiskFailsTheArchive) {
    struct Case {
        const char* title;
        std::size_t dataSize;
        rlim_t limit;
        bool failsWhileWriting;
    };
    const Case cases[] = {
        {"data beyond the limit", 4 << 20, 512 << 10, true},
        // Small writes are collected, so nothing reaches the disk before the close.
        {"directory beyond the limit", 1000, 512, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string archive = path(std::string(c.title) + ".zip");
        test::FileSizeLimit limit(c.limit);
        const int32_t id = open(archive);
        ASSERT_GT(id, 0);
        const std::string data = randomBytes(c.dataSize, 7);
        std::vector<std::string> blocks;
        for (std::size_t at = 0; at < data.size(); at += 65536) {
            blocks.push_back(data.substr(at, 65536));
        }
        for (int32_t result : writeEntry(id, "data.bin", blocks)) {
            EXPECT_TRUE(result == 0 || result == -2) << result;
        }
        if (c.failsWhileWriting) {
            // The failure shows as soon as the file layer has reported it.
            int32_t result = 0;
            for (int i = 0; i < 1000 && result == 0; ++i) {
                result = writeEntry(id, "more", {"x"})[1];
            }
            EXPECT_EQ(result, -2);
        }
        EXPECT_EQ(close(id), -2);
        EXPECT_FALSE(std::filesystem::exists(archive));
    }
}

TEST_F(TeskZipTest, FailedCloseGivesMinusOne) {
    TeskZip& failing = addModule(
        std::make_unique<testing::WrappingFilesystem<testing::FailingCloseFile>>(&zipLoop_,
                                                                                 &zipLoop_));
    const int32_t id = open(path("a.zip"), &failing);
    ASSERT_EQ(id, 1);
    EXPECT_EQ(call([&](auto done) { failing.entryFolder(id, "f", done); }), 0);
    EXPECT_EQ(call([&](auto done) { failing.close(id, done); }), -1);
    // Nothing of it stays: not at the archive's name, not under the temporary one.
    EXPECT_FALSE(std::filesystem::exists(path("a.zip")));
    EXPECT_EQ(test::partFilesIn(temp_.path()), std::vector<std::string>{});
}

// An archive is written under a temporary name and takes its own only once it was closed
// whole: until then, and after an abort or a failed write, whatever was at the path stays as
// it was, and no temporary file is left behind.
TEST_F(TeskZipTest, AnArchiveAppearsAtItsPathOnlyWhenWhole) {
    const std::string old(5000, 'o');
    struct Case {
        const char* title;
        bool abort;
        rlim_t limit;  // 0: none
    };
    const Case cases[] = {
        {"closed", false, 0},
        {"aborted", true, 0},
        {"disk full", false, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string archive = path(std::string(c.title) + ".zip");
        {
            std::ofstream(archive, std::ios::binary) << old;
        }
        std::optional<test::FileSizeLimit> limit;
        if (c.limit != 0) limit.emplace(c.limit);
        const int32_t id = open(archive);
        ASSERT_GT(id, 0);
        for (int32_t result : writeEntry(id, "data.bin", {randomBytes(3 << 20, 3)})) {
            EXPECT_TRUE(result == 0 || result == -2) << result;
        }
        EXPECT_EQ(test::partFilesIn(temp_.path()).size(), 1u);
        std::ifstream before(archive, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), old);
        const int32_t result = c.abort ? call([&](auto done) { zip_->abort(id, done); })
                                       : close(id);
        limit.reset();
        EXPECT_EQ(test::partFilesIn(temp_.path()), std::vector<std::string>{});
        if (c.abort || c.limit != 0) {
            EXPECT_EQ(result, -2);
            std::ifstream after(archive, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), old);
        } else {
            EXPECT_EQ(result, 0);
            const std::string tested = unzipTest(archive);
            EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
        }
    }
}

}  // namespace
}  // namespace velmora
