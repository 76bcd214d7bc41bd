/*
 * Drives a LibuvFilesystem from FilesystemFixture, with the file-system loop and the result loop
 * both running, and checks each operation's result against the real files in a temporary folder.
 * Most operations are called straight from the test thread through await, which blocks until the
 * callback arrives on the result loop. removeFolder and copyFile are instead posted onto the
 * file-system loop with onFsLoop. Several tests lean on the kernel to create hard cases:
 * /dev/full, a file size limit, /proc/self/io write counts, and a BusyWorkerPool that occupies
 * every libuv worker thread.
 */
#include "filesystem/filesystem_module.h"
#include "filesystem_fixture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/file_size_limit.h"
#include "support/log_capture.h"

#include <spdlog/spdlog.h>

#include <uv.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace velmora {
namespace {

using FilesystemTest = testing::FilesystemFixture<>;
using Data = std::unique_ptr<std::vector<uint8_t>>;
using Entries = std::unique_ptr<std::vector<std::string>>;

std::string text(const Data& data) {
    return data ? std::string(data->begin(), data->end()) : "<none>";
}

// A unix socket file: not a folder, although its mode shares the 0x4000 bit with folders.
void makeSocketFile(const std::string& file) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialized, so keeping the path strictly shorter than sun_path leaves
    // a terminating zero after the copied bytes; a long temporary path stops the test here.
    ASSERT_LT(file.size(), sizeof(address.sun_path));
    file.copy(address.sun_path, file.size());
    // Binding creates the socket's entry in the file system, and that entry stays after the
    // descriptor is closed below.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}

TEST_F(FilesystemTest, OpeningForWritingKeepsTheOldTail) {
    // Neither open mode may truncate: writing "ab" at offset 0 over "0123456789" must leave
    // "ab23456789".
    for (int mode : {kWriteAccess, kReadWriteAccess}) {
        std::string file = path("tail" + std::to_string(mode));
        writeText(file, "0123456789");
        auto handle = open(mode, file);
        ASSERT_TRUE(handle);
        const std::string head = "ab";
        auto [written] = await<bool>(
            [&](auto callback) { handle->write(0, bytes(head), head.size(), callback); });
        EXPECT_TRUE(written);
        auto [closed] = await<bool>([&](auto callback) { handle->close(callback); });
        EXPECT_TRUE(closed);
        EXPECT_EQ(readText(file), "ab23456789") << "mode " << mode;
    }
}

TEST_F(FilesystemTest, WritingCreatesMissingFiles) {
    auto handle = open(kWriteAccess, path("new"));
    ASSERT_TRUE(handle);
    auto [closed] = await<bool>([&](auto callback) { handle->close(callback); });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(std::filesystem::is_regular_file(path("new")));
    // Read access does not create files, so a missing file gives a null handle.
    EXPECT_FALSE(open(kReadAccess, path("missing")));
}

TEST_F(FilesystemTest, ReadsAreWholeOrNothing) {
    std::string content;
    for (int i = 0; i < 50; ++i) {
        content += static_cast<char>('A' + i % 26);
    }
    writeText(path("f"), content);
    auto handle = open(kReadAccess, path("f"));
    ASSERT_TRUE(handle);
    struct Case {
        uint64_t offset;
        uint32_t size;
        std::string expected;
    };
    // content is 50 bytes, so {40, 100} can fill only 10 of its 100 bytes and must give nothing
    // rather than a short read. {50, 0} reads zero bytes exactly at the end and gives an empty
    // buffer, not null.
    const Case cases[] = {
        {0, 50, content},           {40, 10, content.substr(40)}, {40, 100, "<none>"},
        {60, 1, "<none>"},          {50, 0, ""},                  {5, 3, content.substr(5, 3)},
    };
    for (const auto& c : cases) {
        auto [data] =
            await<Data>([&](auto callback) { handle->read(c.offset, c.size, callback); });
        EXPECT_EQ(text(data), c.expected) << c.offset << "+" << c.size;
    }
    auto [closed] = await<bool>([&](auto callback) { handle->close(callback); });
    EXPECT_TRUE(closed);
}

TEST_F(FilesystemTest, ReadsIntoTheStorageTheyAreGiven) {
    const std::string content = "0123456789abcdefghijklmnopqrstuvwxyz";
    writeText(path("f"), content);
    auto handle = open(kReadAccess, path("f"));
    ASSERT_TRUE(handle);
    struct Case {
        const char* what;
        std::size_t storageSize;  // filled with '#' before the read
        uint64_t offset;
        uint32_t size;
        std::string expected;
    };
    const Case cases[] = {
        {"larger", 20, 5, 10, content.substr(5, 10)},
        {"equal", 10, 26, 10, content.substr(26)},
        {"smaller", 3, 0, 10, content.substr(0, 10)},
        {"empty", 0, 30, 6, content.substr(30)},
        {"past the end", 10, 30, 10, "<none>"},
    };
    for (const auto& c : cases) {
        // The '#' filler would show up in the result if a read kept the storage's old size or its
        // extra bytes instead of resizing to the bytes read.
        auto storage = std::make_unique<std::vector<uint8_t>>(c.storageSize, '#');
        // After this call the capacity is at least 16, so any read of 16 bytes or fewer fits
        // without reallocation; the pointer check below depends on that.
        storage->reserve(16);
        // The address is taken before the storage is moved into the read, so it can be compared
        // with the buffer that comes back.
        const uint8_t* given = storage->data();
        auto [data] = await<Data>(
            [&](auto callback) { handle->read(c.offset, c.size, callback, std::move(storage)); });
        EXPECT_EQ(text(data), c.expected) << c.what;
        // Storage that can hold the bytes is the buffer handed back, not a new one.
        if (data && c.size <= 16) EXPECT_EQ(data->data(), given) << c.what;
    }
    auto [closed] = await<bool>([&](auto callback) { handle->close(callback); });
    EXPECT_TRUE(closed);
}

TEST_F(FilesystemTest, FolderOperationsTolerateWhatIsAlreadyDone) {
    std::filesystem::create_directory(path("existing"));
    std::filesystem::create_directory(path("full"));
    writeText(path("full/x"), "x");
    struct Case {
        const char* what;
        std::function<void(FilesystemModule&, std::string, ResultCallback)> operation;
        std::string target;
        bool expected;
    };
    auto mkdir = [](FilesystemModule& fs, std::string p, ResultCallback cb) { fs.mkdir(p, cb); };
    // removeFolder is posted onto the file-system loop. The lambda captures fs by reference, which
    // stays valid because await blocks until the callback runs.
    auto rmdir = [this](FilesystemModule& fs, std::string p, ResultCallback cb) {
        onFsLoop([&fs, p, cb] { fs.removeFolder(p, cb); });
    };
    auto unlink = [](FilesystemModule& fs, std::string p, ResultCallback cb) {
        fs.remove(p, cb);
    };
    // The cases run in order and share state: "existing" is removed only after mkdir has been
    // tried on it, and the rmdir of "full" fails because full/x is unlinked only in the last case.
    const Case cases[] = {
        {"mkdir of an existing folder", mkdir, path("existing"), true},
        {"mkdir of a new folder", mkdir, path("made"), true},
        {"mkdir below a missing folder", mkdir, path("nope/made"), false},
        {"rmdir of a missing folder", rmdir, path("missing"), true},
        {"rmdir of a folder with entries", rmdir, path("full"), false},
        {"rmdir of an empty folder", rmdir, path("existing"), true},
        {"unlink of a missing file", unlink, path("missing"), false},
        {"unlink of a file", unlink, path("full/x"), true},
    };
    for (const auto& c : cases) {
        auto [ok] = await<bool>([&](auto callback) { c.operation(*fs_, c.target, callback); });
        EXPECT_EQ(ok, c.expected) << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_directory(path("made")));
    EXPECT_FALSE(std::filesystem::exists(path("existing")));
    EXPECT_FALSE(std::filesystem::exists(path("full/x")));
}

TEST_F(FilesystemTest, CopyNeverOverwritesAndRenameReplaces) {
    writeText(path("a"), "source");
    writeText(path("b"), "target");
    // from and to are captured by reference inside a task on another loop; this holds only because
    // await does not return before the callback.
    auto copy = [&](const std::string& from, const std::string& to) {
        auto [ok] = await<bool>(
            [&](auto callback) { onFsLoop([&, callback] { fs_->copyFile(from, to, callback); }); });
        return ok;
    };
    // An existing target makes the copy fail and leaves the target's content untouched.
    EXPECT_FALSE(copy(path("a"), path("b")));
    EXPECT_EQ(readText(path("b")), "target");
    EXPECT_TRUE(copy(path("a"), path("c")));
    EXPECT_EQ(readText(path("c")), "source");

    auto [renamed] =
        await<bool>([&](auto callback) { fs_->rename(path("a"), path("b"), callback); });
    EXPECT_TRUE(renamed);
    EXPECT_EQ(readText(path("b")), "source");
    EXPECT_FALSE(std::filesystem::exists(path("a")));
    // "a" is already gone after the rename above, so renaming it again must fail.
    auto [missing] =
        await<bool>([&](auto callback) { fs_->rename(path("a"), path("d"), callback); });
    EXPECT_FALSE(missing);
}

TEST_F(FilesystemTest, AbortDeletesOnlyFilesOpenedForWriting) {
    struct Case {
        int mode;
        bool kept;
    };
    // Every abort reports success; only a handle opened with write or read-write access removes
    // its file.
    for (const Case c : {Case{kReadAccess, true}, Case{kWriteAccess, false},
                         Case{kReadWriteAccess, false}}) {
        std::string file = path("abort" + std::to_string(c.mode));
        writeText(file, "partial");
        auto handle = open(c.mode, file);
        ASSERT_TRUE(handle);
        auto [ok] = await<bool>([&](auto callback) { handle->abort(callback); });
        EXPECT_TRUE(ok) << c.mode;
        EXPECT_EQ(std::filesystem::exists(file), c.kept) << c.mode;
    }
}

TEST_F(FilesystemTest, StatTellsFilesFromFolders) {
    writeText(path("file"), "12345");
    std::filesystem::create_directory(path("folder"));
    std::filesystem::create_directory_symlink(path("folder"), path("link"));
    makeSocketFile(path("socket"));
    struct stat own {};
    ASSERT_EQ(::stat(path("file").c_str(), &own), 0);
    // The kind from stat, then from linkStat, which does not follow a link and tells special
    // files apart.
    struct Kinds {
        std::string name;
        bool ok;
        int32_t kind;
        int32_t linkKind;
    };
    // stat follows the link to the folder, while linkStat reports the link itself. The socket is a
    // regular file to stat but a special file to linkStat. A missing path fails both, so its kinds
    // are not checked.
    const Kinds cases[] = {
        {"file", true, kRegularFileKind, kRegularFileKind},
        {"folder", true, kFolderKind, kFolderKind},
        {"link", true, kFolderKind, kSymbolicLinkKind},
        {"socket", true, kRegularFileKind, kSpecialFileKind},
        {"missing", false, 0, 0},
    };
    for (const auto& c : cases) {
        auto [kind, mtime, size, ok] = await<int32_t, int64_t, uint64_t, bool>(
            [&](auto callback) { fs_->stat(path(c.name), callback); });
        auto [linkKind, linkMtime, linkSize, linkOk] = await<int32_t, int64_t, uint64_t, bool>(
            [&](auto callback) { fs_->linkStat(path(c.name), callback); });
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(linkOk, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(kind, c.kind) << c.name;
            EXPECT_EQ(linkKind, c.linkKind) << c.name;
        }
        if (c.name == "file") {
            EXPECT_EQ(size, 5u);
            // The mtime must match the seconds that ::stat gave for the same file.
            EXPECT_EQ(mtime, own.st_mtime);
        }
    }
}

TEST_F(FilesystemTest, ScandirListsEveryEntryOnce) {
    std::filesystem::create_directory(path("list"));
    std::filesystem::create_directory(path("list/sub"));
    std::filesystem::create_directory(path("empty"));
    writeText(path("list/a"), "");
    writeText(path("list/b"), "");
    makeSocketFile(path("list/s"));
    auto [entries] = await<Entries>([&](auto callback) { fs_->scandir(path("list"), callback); });
    ASSERT_TRUE(entries);
    // scandir promises no order, so the entries are sorted before comparing.
    std::sort(entries->begin(), entries->end());
    EXPECT_EQ(*entries, (std::vector<std::string>{"a", "b", "s", "sub"}));
    auto [empty] = await<Entries>([&](auto callback) { fs_->scandir(path("empty"), callback); });
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto [missing] =
        await<Entries>([&](auto callback) { fs_->scandir(path("missing"), callback); });
    // A failed scan gives null, while an empty folder gives an empty list, so callers can tell the
    // two apart.
    EXPECT_FALSE(missing);
}

TEST_F(FilesystemTest, RecursiveMkdirWalksEveryLevel) {
    writeText(path("file"), "");
    struct Case {
        std::string target;
        bool ok;
        std::string folder;  // made by the call, when not empty
    };
    // The cases run in order, so the second finds "a/b" already made by the first. Ending slashes,
    // the existing temporary folder and backslash separators all succeed. An empty path, or a path
    // below a plain file, fails.
    const Case cases[] = {
        {path("a/b/"), true, path("a/b")},
        {path("a/b"), true, path("a/b")},  // exists already
        {dir_, true, dir_},
        {"", false, ""},
        {path("x\\y\\z"), true, path("x/y/z")},  // Windows separators work too
        {path("file/sub"), false, ""},           // a file in the way
        {path("m/n/o/p"), true, path("m/n/o/p")},
    };
    for (const auto& c : cases) {
        auto [ok] =
            await<bool>([&](auto callback) { fs_->recursiveMkdir(c.target, callback); });
        EXPECT_EQ(ok, c.ok) << '"' << c.target << '"';
        if (!c.folder.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(c.folder)) << c.folder;
        }
    }
}

TEST_F(FilesystemTest, BackslashPathsReachTheSameFiles) {
    // This fails only because the backslash acts as a separator and "in" is missing; as part of a
    // plain file name in dir_, the write would have succeeded.
    EXPECT_FALSE(writeFile(path("in\\name"), "both"));  // folder "in" does not exist yet
    std::filesystem::create_directory(path("in"));
    ASSERT_TRUE(writeFile(path("in\\name"), "both"));
    EXPECT_EQ(readText(path("in/name")), "both");
    auto [data] = await<Data>([&](auto callback) { fs_->readFile(path("in\\name"), callback); });
    EXPECT_EQ(text(data), "both");
}

TEST_F(FilesystemTest, WriteToAFullDeviceFails) {
    // /dev/full accepts the open, and every write to it fails with no space left; the close must
    // still succeed.
    auto handle = open(kWriteAccess, "/dev/full");
    ASSERT_TRUE(handle);
    const std::string block(4096, 'x');
    auto [written] = await<bool>(
        [&](auto callback) { handle->write(0, bytes(block), block.size(), callback); });
    EXPECT_FALSE(written);
    auto [closed] = await<bool>([&](auto callback) { handle->close(callback); });
    EXPECT_TRUE(closed);
}

// A file size limit makes the kernel store only part of a write, as a nearly full disk does.
// A large write goes out in pieces: a limit met in a later piece fails it all the same, and the
// pieces before the limit stay in the file.
TEST_F(FilesystemTest, ShortWriteIsAFailure) {
    const struct {
        rlim_t limit;
        std::size_t size;
    } cases[] = {{4096, 10000}, {300 * 1024, 1048576}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content(c.size, 'y');
        const std::string name = "short" + std::to_string(c.size);
        {
            test::FileSizeLimit limit(c.limit);
            auto handle = open(kWriteAccess, path(name));
            ASSERT_TRUE(handle);
            auto [written] = await<bool>([&](auto callback) {
                handle->write(0, bytes(content), content.size(), callback);
            });
            EXPECT_FALSE(written);
            auto [closed] = await<bool>([&](auto callback) { handle->close(callback); });
            EXPECT_TRUE(closed);
            // Writing a whole file under the limit fails as well.
            EXPECT_FALSE(writeFile(path("whole"), content));
        }
        // For 4096 and 10000, the kernel kept 4096 bytes. For the 1 MiB case, nine pieces give 288
        // KiB and the tenth stores 12 KiB, so the file holds exactly 307200 bytes.
        EXPECT_EQ(std::filesystem::file_size(path(name)), c.limit);
        // Once the limit's scope has ended, the same content writes in full.
        EXPECT_TRUE(writeFile(path("whole"), content));
        EXPECT_EQ(readText(path("whole")), content);
    }
}

// The kernel's count of this process's write calls (all threads): /proc/self/io "syscw".
std::uint64_t writeCallsSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    // The file holds "key: value" pairs; if no "syscw:" key is read, the function returns 0.
    while (io >> key >> value) {
        if (key == "syscw:")
            return value;
    }
    return 0;
}

// A large write goes to the kernel in pieces of at most 32 KiB (larger writes fill
// fresh large page-cache folios, which costs far more), and its bytes land where they belong.
TEST_F(FilesystemTest, ALargeWriteReachesTheKernelInPiecesOfAtMost32KiB) {
    std::string content(4 * 1048576 + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 4099);
    auto handle = open(kWriteAccess, path("pieces"));
    ASSERT_TRUE(handle);
    const std::uint64_t before = writeCallsSoFar();
    auto [written] = await<bool>(
        [&](auto callback) { handle->write(3, bytes(content), content.size(), callback); });
    EXPECT_TRUE(written);
    // 129 pieces: 128 of 32 KiB and the last 5 bytes.
    EXPECT_GE(writeCallsSoFar() - before, 129u);
    auto [empty] =
        await<bool>([&](auto callback) { handle->write(0, bytes(content), 0, callback); });
    EXPECT_TRUE(empty);
    auto [closed] = await<bool>([&](auto callback) { handle->close(callback); });
    EXPECT_TRUE(closed);
    // The file was new and the write began at offset 3, so its first three bytes read back as
    // zeros.
    EXPECT_EQ(readText(path("pieces")), std::string(3, '\0') + content);
}

TEST_F(FilesystemTest, LogLinesNameEachStepAndOutcome) {
    test::LogCapture log;
    writeText(path("f"), "12345");
    auto [removed] = await<bool>([&](auto callback) { fs_->remove(path("missing"), callback); });
    EXPECT_FALSE(removed);
    auto [kind, mtime, size, ok] = await<int32_t, int64_t, uint64_t, bool>(
        [&](auto callback) { fs_->stat(path("f"), callback); });
    auto [made] = await<bool>([&](auto callback) { fs_->recursiveMkdir(path("a/b"), callback); });
    EXPECT_TRUE(made);
    auto handle = open(kReadAccess, path("f"));
    ASSERT_TRUE(handle);
    auto [data] = await<Data>([&](auto callback) { handle->read(1, 3, callback); });
    EXPECT_TRUE(data);
    auto [closed] = await<bool>([&](auto callback) { handle->close(callback); });
    EXPECT_TRUE(closed);
    const std::string expected[] = {
        "[fs] Starting remove",
        "[fs] Error removing file: no such file or directory (-2)",
        "[fs] Starting stat",
        "[fs] File stat OK",
        "Stat finished. Type: 20  mtime: " + std::to_string(mtime) + "  size: 5  result: true",
        "[fs] Starting recursive mkdir for " + path("a/b"),
        "Creating folder: " + path("a"),
        "Creating folder: " + path("a/b"),
        "[fs] Folder created OK",
        "[fs] Error creating folder: file already exists (-17)",  // the temporary folder's parent
        "[fs] Starting open",
        "[fs] File open OK",
        "[fs] Starting read of size 3 at offset 1",
        "[fs] File read OK (3 of 3 bytes)",
        "[fs] Starting close",
        "[fs] File close OK",
    };
    // Each line only has to appear at debug level somewhere in the capture; neither order nor
    // extra lines are checked.
    for (const auto& line : expected) {
        EXPECT_TRUE(log.contains(spdlog::level::debug, line)) << line;
    }
}

// Holds every worker thread of libuv's pool (whose size libuv reads from UV_THREADPOOL_SIZE,
// 4 by default) until the object goes, so that whatever still needs a worker waits.
class BusyWorkerPool {
public:
    BusyWorkerPool() {
        uv_loop_init(&loop_);
        const char* size = std::getenv("UV_THREADPOOL_SIZE");
        // A value out of range is clamped into 1 to 1024, and atoi of text that is not a number
        // gives 0, which is clamped to 1.
        const int workers = size ? std::clamp(std::atoi(size), 1, 1024) : 4;
        // The vector is sized before any work is queued; libuv holds the address of each
        // uv_work_t, so the vector must not reallocate afterwards.
        works_.resize(static_cast<std::size_t>(workers));
        for (auto& work : works_) {
            work.data = this;
            uv_queue_work(&loop_, &work, &BusyWorkerPool::hold, nullptr);
        }
        std::unique_lock lock(mutex_);
        // If not every worker starts holding within 120 seconds, allHeld_ stays false and the
        // tests stop at their ASSERT.
        allHeld_ = changed_.wait_for(lock, std::chrono::seconds(120),
                                     [&] { return held_ == workers; });
    }
    ~BusyWorkerPool() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        // Once released, each hold returns. Running the loop completes the queued works;
        // uv_loop_close needs that before it can close the loop.
        uv_run(&loop_, UV_RUN_DEFAULT);
        uv_loop_close(&loop_);
    }
    bool allHeld() const { return allHeld_; }

private:
    // Runs on a libuv worker thread. It counts itself as held, wakes the constructor, then blocks
    // its worker until the destructor sets released_.
    static void hold(uv_work_t* work) {
        auto* self = static_cast<BusyWorkerPool*>(work->data);
        std::unique_lock lock(self->mutex_);
        ++self->held_;
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return self->released_; });
    }

    uv_loop_t loop_{};
    std::vector<uv_work_t> works_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
    bool allHeld_ = false;
};

// A small upload opens, stats, reads and closes its file; each of these on a worker would cost
// two thread hand-offs more than the call itself. They complete while every worker is busy.
TEST_F(FilesystemTest, OpensStatsSmallReadsAndClosesOfReadFilesNeedNoWorkerThread) {
    writeText(path("f"), "12345");
    // The pool stays busy until the end of the test, so any of the calls below that needed a
    // worker could not finish before await gives up.
    BusyWorkerPool busy;
    ASSERT_TRUE(busy.allHeld());
    // Long enough for any machine; on a worker the calls would never come back before the end.
    const auto ceiling = std::chrono::seconds(30);
    auto [kind, mtime, size, ok] = await<int32_t, int64_t, uint64_t, bool>(
        [&](auto callback) { fs_->stat(path("f"), callback); }, ceiling);
    EXPECT_TRUE(ok);
    EXPECT_EQ(size, 5u);
    auto [opened] = await<std::unique_ptr<File>>(
        [&](auto callback) { fs_->openReadAccess(path("f"), callback); }, ceiling);
    std::unique_ptr<File> handle = std::move(opened);
    ASSERT_TRUE(handle);
    auto [data] = await<Data>([&](auto callback) { handle->read(1, 3, callback); }, ceiling);
    EXPECT_EQ(text(data), "234");
    auto [closed] = await<bool>([&](auto callback) { handle->close(callback); }, ceiling);
    EXPECT_TRUE(closed);
}

// A small download writes its one chunk while every worker is busy; the close of a written
// file still takes a worker, once they are free again.
TEST_F(FilesystemTest, SmallWritesNeedNoWorkerThread) {
    const std::string file = path("w");
    writeText(file, "12345");
    // Held in a unique_ptr so the workers can be released before the close, which needs one.
    auto busy = std::make_unique<BusyWorkerPool>();
    ASSERT_TRUE(busy->allHeld());
    const auto ceiling = std::chrono::seconds(30);
    auto [opened] = await<std::unique_ptr<File>>(
        [&](auto callback) { fs_->openReadWriteAccess(file, 5, callback); }, ceiling);
    std::unique_ptr<File> handle = std::move(opened);
    ASSERT_TRUE(handle);
    const std::string head = "ab";
    auto [written] = await<bool>(
        [&](auto callback) { handle->write(1, bytes(head), head.size(), callback); }, ceiling);
    EXPECT_TRUE(written);
    busy.reset();
    auto [closed] = await<bool>([&](auto callback) { handle->close(callback); });
    EXPECT_TRUE(closed);
    EXPECT_EQ(readText(file), "1ab45");
}

TEST_F(FilesystemTest, RecursiveMkdirSkipsADriveLetter) {
    test::LogCapture log;
    // On Linux "C:" is no drive, so the creation fails; the walk is what this pins.
    auto [ok] = await<bool>([&](auto callback) { fs_->recursiveMkdir("C:\\a\\b", callback); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Creating folder: C:\\a"));
    EXPECT_TRUE(log.contains(spdlog::level::debug, "Creating folder: C:\\a\\b"));
    // The walk starts after the drive letter, so "C:" alone is never created.
    EXPECT_FALSE(log.contains(spdlog::level::debug, "Creating folder: C:"));
}

TEST_F(FilesystemTest, EmptyCallbacksAreAllowedEverywhere) {
    writeText(path("f"), "data");
    // Nothing checks these results; the test fails only if an operation given an empty callback
    // crashes.
    fs_->stat(path("f"), {});
    fs_->mkdir(path("d"), {});
    fs_->scandir(dir_, {});
    fs_->openReadAccess(path("f"), {});
    fs_->readFile(path("f"), {});
    fs_->getFileHash(path("f"), {});
    fs_->recursiveMkdir(path("r/s"), {});
    // A last operation with a callback: the loops run the earlier ones before teardown.
    auto [ok] = await<bool>([&](auto callback) { fs_->mkdir(path("last"), callback); });
    EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace velmora
