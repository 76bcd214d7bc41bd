#include "filesystem/filesystem_module.h"
#include "filesystem_fixture.h"
#include "loop/task_manager.h"
#include "support/command_output.h"
#include "wrapped_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace velmora {
namespace {

// Counts what the hash operations read, to show that the sparse path reads only its samples.
class CountingFile : public testing::ForwardingFile {
public:
    struct Shared {
        std::atomic<int> reads{0};
        std::atomic<uint64_t> bytes{0};
        // Every read fails while set.
        std::atomic<bool> failReads{false};
    };

    CountingFile(std::unique_ptr<File> inner, std::shared_ptr<Shared> count)
        : ForwardingFile(std::move(inner)), count_(std::move(count)) {}
    void readFile(uint64_t offset, uint32_t size, std::unique_ptr<std::vector<uint8_t>> storage,
                  DataCallback callback) override {
        ++count_->reads;
        count_->bytes += size;
        if (count_->failReads) {
            // As a read that meets the end of the file: no data.
            callback(nullptr);
            return;
        }
        inner_->readFile(offset, size, std::move(storage), std::move(callback));
    }

private:
    std::shared_ptr<Shared> count_;
};

// Also counts the stats: each hash operation takes its size and time from one.
class CountingFilesystem : public testing::WrappingFilesystem<CountingFile> {
public:
    using WrappingFilesystem::WrappingFilesystem;
    using WrappingFilesystem::openFile;
    void statFile(const std::string& path, StatCallback callback) override {
        ++stats_;
        WrappingFilesystem::statFile(path, std::move(callback));
    }
    void openFile(const std::string& path, int mode, uint64_t size,
                  FileCallback callback) override {
        ++opens_;
        WrappingFilesystem::openFile(path, mode, size, std::move(callback));
    }

    std::atomic<int> stats_{0};
    std::atomic<int> opens_{0};
};

using FileHashTest = testing::FilesystemFixture<CountingFilesystem>;
using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& bytes) {
    if (bytes.empty()) {
        return "-";
    }
    std::string text;
    char two[3];
    for (uint8_t byte : bytes) {
        std::snprintf(two, sizeof(two), "%02x", byte);
        text += two;
    }
    return text;
}

// (full, sparse) in hex from the hashlib recomputation.
std::pair<std::string, std::string> oracle(const std::string& file) {
    std::istringstream output(test::commandOutput(
        "python3 " VELMORA_TEST_SOURCE_DIR "/libs/sdk/tests/filesystem/file_hashes.py '" + file +
        "'"));
    std::string full;
    std::string sparse;
    if (!(output >> full >> sparse)) {
        ADD_FAILURE() << "oracle failed for " << file;
    }
    return {full, sparse};
}

// A sparse file whose every 1 MiB block starts with its own index, so that blocks differ and a
// wrongly sampled block changes the hash.
void makeFile(const std::string& file, uint64_t size) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (uint64_t offset = 0; offset < size; offset += 1 << 20) {
        std::string tag = "block " + std::to_string(offset >> 20);
        tag.resize(std::min<uint64_t>(tag.size(), size - offset));
        ASSERT_EQ(pwrite(fd, tag.data(), tag.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(tag.size()));
    }
    ::close(fd);
}

constexpr uint64_t kMiB = 1 << 20;

TEST_F(FileHashTest, HashesEqualTheHashlibRecomputation) {
    struct Case {
        uint64_t size;
        int sampledReads;  // reads of the sparse path; 0 when it reads nothing
    };
    const Case cases[] = {
        {0, 0}, {1, 0}, {32 * kMiB, 0}, {32 * kMiB + 1, 32}, {100 * kMiB, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string file = path("f" + std::to_string(c.size));
        makeFile(file, c.size);
        auto [full, sparse] = oracle(file);
        bool large = c.size > 32 * kMiB;

        fs_->shared_->reads = 0;
        fs_->shared_->bytes = 0;
        fs_->stats_ = 0;
        auto [fileFull, fileSparse, size, mtime, ok] =
            await<Bytes, Bytes, uint64_t, int64_t, bool>(
                [&](auto callback) { fs_->getFileHash(file, callback); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(size, c.size);
        EXPECT_GT(mtime, 0);
        EXPECT_EQ(hex(fileFull), large ? "-" : full);
        EXPECT_EQ(hex(fileSparse), sparse);
        if (large) {
            EXPECT_EQ(fs_->shared_->reads, c.sampledReads);
            uint64_t lastBlock = c.size - ((c.size - 1) / kMiB) * kMiB;
            EXPECT_EQ(fs_->shared_->bytes, 31 * kMiB + lastBlock);
        }
        EXPECT_EQ(fs_->stats_, 1);

        fs_->stats_ = 0;

        // The full path hashes every block and, for a large file, the sparse hash as well.
        auto [allFull, allSparse, allSize, allMtime, allOk] =
            await<Bytes, Bytes, uint64_t, int64_t, bool>(
                [&](auto callback) { fs_->getFullHash(file, callback); });
        EXPECT_TRUE(allOk);
        EXPECT_EQ(hex(allFull), full);
        EXPECT_EQ(hex(allSparse), sparse);
        EXPECT_EQ(allMtime, mtime);
        EXPECT_EQ(fs_->stats_, 1);
    }
}

// Forwards every task to the result loop and counts them.
class CountingResultTasks : public TaskManager {
public:
    explicit CountingResultTasks(TaskManager& target) : target_(target) {}
    void post(Task task) override {
        ++posts;
        target_.post(std::move(task));
    }
    std::atomic<int> posts{0};

private:
    TaskManager& target_;
};

// The stat, open, reads and close of a hash follow each other on the file-system loop: only the
// result goes to the caller's loop, whatever the size (an upload of a small file paid a round
// trip between the loops for each of them).
TEST_F(FileHashTest, OnlyTheResultOfAHashCrossesToTheResultLoop) {
    CountingResultTasks counted(resultLoop_);
    LibuvFilesystem hashing(&fsLoop_, &counted);
    for (uint64_t size : {uint64_t{0}, uint64_t{4096}, 3 * kMiB + 5, 33 * kMiB}) {
        SCOPED_TRACE(size);
        std::string file = path("c" + std::to_string(size));
        makeFile(file, size);
        auto [full, sparse] = oracle(file);
        counted.posts = 0;
        auto [fileFull, fileSparse, fileSize, mtime, ok] =
            await<Bytes, Bytes, uint64_t, int64_t, bool>(
                [&](auto callback) { hashing.getFileHash(file, callback); });
        EXPECT_TRUE(ok);
        EXPECT_EQ(fileSize, size);
        EXPECT_EQ(hex(fileFull), size > 32 * kMiB ? "-" : full);
        EXPECT_EQ(hex(fileSparse), sparse);
        EXPECT_EQ(counted.posts, 1);
    }
    // Nothing of `hashing` may still be on the file-system loop when it goes.
    auto [drained] = await<bool>([&](auto callback) {
        onFsLoop([this, callback] { resultLoop_.post([callback] { callback(true); }); });
    });
    EXPECT_TRUE(drained);
}

// The open-and-hash of an upload: one open and one stat, the hashes getFileHash gives, and the
// file handed over still open at offset 0 for the reads that follow.
TEST_F(FileHashTest, AFileOpenedAndHashedIsHashedThroughTheOpenFileAndHandedOver) {
    for (uint64_t size : {uint64_t{0}, uint64_t{4096}, 3 * kMiB + 5, 33 * kMiB}) {
        SCOPED_TRACE(size);
        std::string file = path("o" + std::to_string(size));
        makeFile(file, size);
        auto [full, sparse] = oracle(file);
        fs_->opens_ = 0;
        fs_->stats_ = 0;
        auto [opened, fileFull, fileSparse, fileSize, mtime, ok] =
            await<std::unique_ptr<File>, Bytes, Bytes, uint64_t, int64_t, bool>(
                [&](auto callback) { fs_->openReadAccessAndHash(file, callback); });
        std::unique_ptr<File> handle = std::move(opened);
        ASSERT_TRUE(handle);
        EXPECT_TRUE(ok);
        EXPECT_EQ(fileSize, size);
        EXPECT_GT(mtime, 0);
        EXPECT_EQ(hex(fileFull), size > 32 * kMiB ? "-" : full);
        EXPECT_EQ(hex(fileSparse), sparse);
        EXPECT_EQ(fs_->opens_, 1);
        EXPECT_EQ(fs_->stats_, 1);
        if (size > 0) {
            // Every block of makeFile starts with its tag.
            auto [head] = await<std::unique_ptr<std::vector<uint8_t>>>(
                [&](auto callback) { handle->read(0, 1, callback); });
            ASSERT_TRUE(head);
            EXPECT_EQ(head->front(), 'b');
        }
        auto [closed] = await<bool>([&](auto callback) { handle->close(callback); });
        EXPECT_TRUE(closed);
    }
}

TEST_F(FileHashTest, AFileThatCannotBeOpenedOrHashedGivesNoHash) {
    auto [missing, full, sparse, size, mtime, ok] =
        await<std::unique_ptr<File>, Bytes, Bytes, uint64_t, int64_t, bool>(
            [&](auto callback) { fs_->openReadAccessAndHash(path("missing"), callback); });
    EXPECT_FALSE(missing);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(full.empty());
    EXPECT_TRUE(sparse.empty());
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(mtime, 0);
    // Readable for the open, unreadable for the hash: the open file still comes back.
    std::string file = path("unreadable");
    makeFile(file, 4096);
    fs_->shared_->failReads = true;
    auto [opened, failedFull, failedSparse, failedSize, failedMtime, failedOk] =
        await<std::unique_ptr<File>, Bytes, Bytes, uint64_t, int64_t, bool>(
            [&](auto callback) { fs_->openReadAccessAndHash(file, callback); });
    fs_->shared_->failReads = false;
    std::unique_ptr<File> handle = std::move(opened);
    ASSERT_TRUE(handle);
    EXPECT_FALSE(failedOk);
    EXPECT_TRUE(failedFull.empty());
    EXPECT_EQ(failedSize, 0u);
    auto [closed] = await<bool>([&](auto callback) { handle->close(callback); });
    EXPECT_TRUE(closed);
}

TEST_F(FileHashTest, MissingFilesFailWithEmptyValues) {
    auto [full, sparse, size, mtime, ok] = await<Bytes, Bytes, uint64_t, int64_t, bool>(
        [&](auto callback) { fs_->getFileHash(path("missing"), callback); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(full.empty());
    EXPECT_TRUE(sparse.empty());
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(mtime, 0);
    auto [onlySparse, sparseSize, sparseMtime, sparseOk] = await<Bytes, uint64_t, int64_t, bool>(
        [&](auto callback) { fs_->getSparseHash(path("missing"), callback); });
    EXPECT_FALSE(sparseOk);
    EXPECT_TRUE(onlySparse.empty());
    EXPECT_EQ(sparseSize, 0u);
}

TEST_F(FileHashTest, ReadFailureEndsTheHashWithEmptyValues) {
    // A folder passes the stat but cannot be read.
    std::filesystem::create_directory(path("folder"));
    auto [full, sparse, size, mtime, ok] = await<Bytes, Bytes, uint64_t, int64_t, bool>(
        [&](auto callback) { fs_->getFullHash(path("folder"), callback); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(full.empty());
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(mtime, 0);
}

}  // namespace
}  // namespace velmora
