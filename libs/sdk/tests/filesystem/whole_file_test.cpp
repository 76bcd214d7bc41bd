#include "filesystem/filesystem_module.h"
#include "filesystem_fixture.h"
#include "wrapped_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora {
namespace {

using WholeFileTest = testing::FilesystemFixture<>;
using Data = std::unique_ptr<std::vector<uint8_t>>;

// A sparse file of `size` bytes with `marker` written at each of `offsets`.
void makeSparseFile(const std::string& file, uint64_t size, const std::vector<uint64_t>& offsets,
                    const std::string& marker) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (uint64_t offset : offsets) {
        ASSERT_EQ(pwrite(fd, marker.data(), marker.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(marker.size()));
    }
    ::close(fd);
}

TEST_F(WholeFileTest, WriteFileLeavesExactlyTheNewBytes) {
    writeText(path("f"), std::string(1000, 'o'));
    ASSERT_TRUE(writeFile(path("f"), "new"));
    EXPECT_EQ(readText(path("f")), "new");
    ASSERT_TRUE(writeFile(path("fresh"), ""));
    EXPECT_EQ(readText(path("fresh")), "");
    EXPECT_FALSE(writeFile(path("missing/f"), "x"));
}

// A file that cannot be removed (another process holds it, a permission) must not be
// overwritten in place: its old tail would stay behind the new bytes.
class UnremovableFilesystem : public LibuvFilesystem {
public:
    using LibuvFilesystem::LibuvFilesystem;
    void removeFile(const std::string&, ResultCallback callback) override {
        notifyResult(std::move(callback), false);
    }
};

using UnremovableTest = testing::FilesystemFixture<UnremovableFilesystem>;

TEST_F(UnremovableTest, OnlyAMissingFileMayFailItsRemoval) {
    writeText(path("list"), std::string(1000, 'o'));
    EXPECT_FALSE(writeFile(path("list"), "new"));
    EXPECT_EQ(readText(path("list")), std::string(1000, 'o'));
    EXPECT_TRUE(writeFile(path("fresh"), "new"));
    EXPECT_EQ(readText(path("fresh")), "new");
}

// The writing open keeps what it does not overwrite; the truncating one that whole-file writes
// use leaves exactly the new bytes.
TEST_F(WholeFileTest, TheTruncatingOpenEmptiesAnExistingFile) {
    const std::string text = "new";
    for (const int mode : {kWriteAccess, kWriteAccess | kTruncateFlag}) {
        writeText(path("f"), std::string(10, 'o'));
        auto [opened] = await<std::unique_ptr<File>>([&](auto callback) {
            onFsLoop([&, callback] { fs_->openFile(path("f"), mode, 3, callback); });
        });
        ASSERT_TRUE(opened);
        std::shared_ptr<File> file = std::move(opened);
        auto [written] = await<bool>([&](auto callback) { file->write(0, bytes(text), 3, callback); });
        EXPECT_TRUE(written);
        auto [closed] = await<bool>([&](auto callback) { file->close(callback); });
        EXPECT_TRUE(closed);
        EXPECT_EQ(readText(path("f")), mode == kWriteAccess ? "newooooooo" : "new");
    }
}

// A FIFO has no writer and a device has no end: neither may block the file loop, and neither
// is a file to read whole, hash or open for reading. Writing to a FIFO without a reader fails at
// once instead of waiting for one.
TEST_F(WholeFileTest, SpecialFilesNeverBlockAndAreNoFiles) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", path("device"));
    for (const std::string name : {"fifo", "device"}) {
        SCOPED_TRACE(name);
        auto [data] = await<Data>([&](auto callback) { fs_->readFile(path(name), callback); });
        EXPECT_FALSE(data);
        // Its size is 0, so it hashes as an empty file would, without a read.
        auto hash = await<std::vector<uint8_t>, std::vector<uint8_t>, uint64_t, int64_t, bool>(
            [&](auto callback) { fs_->getFullHash(path(name), callback); });
        EXPECT_TRUE(std::get<0>(hash).empty());
        EXPECT_FALSE(open(kReadAccess, path(name)));
    }
    EXPECT_FALSE(open(kWriteAccess, path("fifo")));
    // A whole-file write replaces the special file with a regular one.
    EXPECT_TRUE(writeFile(path("fifo"), "bytes"));
    EXPECT_EQ(readText(path("fifo")), "bytes");
}

using FailingCloseTest =
    testing::FilesystemFixture<testing::WrappingFilesystem<testing::FailingCloseFile>>;

TEST_F(FailingCloseTest, WriteFileFailsWhenTheCloseFails) {
    EXPECT_FALSE(writeFile(path("f"), "bytes"));
    // The whole-file read does not look at its close.
    auto [data] = await<Data>([&](auto callback) { fs_->readFile(path("f"), callback); });
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "bytes");
}

TEST_F(WholeFileTest, ReadFileGivesTheWholeContentOrNothing) {
    writeText(path("f"), "content");
    writeText(path("empty"), "");
    std::filesystem::create_directory(path("folder"));
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);  // stat says "file", but it cannot be opened
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path("socket").copy(address.sun_path, sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    struct Case {
        std::string name;
        bool found;
        std::string content;
    };
    const Case cases[] = {
        {"f", true, "content"}, {"empty", true, ""},  {"folder", false, ""},
        {"missing", false, ""}, {"socket", false, ""},
    };
    for (const auto& c : cases) {
        auto [data] = await<Data>([&](auto callback) { fs_->readFile(path(c.name), callback); });
        ASSERT_EQ(data != nullptr, c.found) << c.name;
        if (data) {
            EXPECT_EQ(std::string(data->begin(), data->end()), c.content);
        }
    }
}

TEST_F(WholeFileTest, FilesOfFourGiBOrMoreAreRefusedNotTruncated) {
    makeSparseFile(path("huge"), (uint64_t{4} << 30) + 5, {0}, "head");
    auto [data] = await<Data>([&](auto callback) { fs_->readFile(path("huge"), callback); });
    EXPECT_FALSE(data);
}

// One read call of Linux stops short of 2 GiB, so the read has to go on for the rest.
TEST_F(WholeFileTest, FilesBeyondTwoGiBAreReadWhole) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "2 GiB under ThreadSanitizer's shadow memory is too much for a shared machine";
#endif
    const uint64_t size = (uint64_t{2} << 30) + (1 << 20) + 7;
    const std::string marker = "MARKER";
    const std::vector<uint64_t> offsets = {0, (uint64_t{2} << 30) - 3, size - marker.size()};
    makeSparseFile(path("big"), size, offsets, marker);
    // The read fills two GiB of fresh pages twice (the page cache and the buffer): on a virtual
    // machine whose host is busy, those page faults alone have taken more than two minutes.
    // The ceiling stays under the ten minutes ctest gives a test, so a hang is reported here.
    auto [data] = await<Data>([&](auto callback) { fs_->readFile(path("big"), callback); },
                              std::chrono::minutes(9));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), size);
    for (uint64_t offset : offsets) {
        EXPECT_EQ(std::string(data->begin() + offset, data->begin() + offset + marker.size()),
                  marker)
            << offset;
    }
    EXPECT_EQ((*data)[1 << 30], 0);
}

}  // namespace
}  // namespace velmora
