#include "filesystem/libuv_filesystem.h"

#include "filesystem/libuv_file.h"
#include "loop/libuv_loop.h"
#include "platform/native_path.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cassert>

namespace velmora {

namespace {

int openFlags(int mode) {
    // Never blocking: a FIFO opened for reading would wait for a writer, and for writing for a
    // reader, for ever. A read-only open of anything but a regular file is refused right after
    // the open; a writing one without a reader fails at once.
    if ((mode & kWriteAccess) == 0) {
        return UV_FS_O_RDONLY | UV_FS_O_NONBLOCK;
    }
    // No truncation unless asked for: writes at offsets keep the rest of the file.
    return ((mode & kReadAccess) != 0 ? UV_FS_O_RDWR : UV_FS_O_WRONLY) | UV_FS_O_CREAT |
           UV_FS_O_NONBLOCK | ((mode & kTruncateFlag) != 0 ? UV_FS_O_TRUNC : 0);
}

// True when `descriptor` is a regular file. A FIFO or device read gives no end (or nothing,
// or waits) and has no size to read whole, so reading opens make no file handle for one.
bool isRegularFile(uv_file descriptor) {
    uv_fs_t request;
    const int result = uv_fs_fstat(nullptr, &request, descriptor, nullptr);
    const bool regular = result == 0 && S_ISREG(request.statbuf.st_mode);
    uv_fs_req_cleanup(&request);
    return regular;
}

constexpr int kCreationMode = 0666;
constexpr int kFolderMode = 0755;

}  // namespace

LibuvFilesystem::LibuvFilesystem(LibuvLoop* loop, TaskManager* resultTaskManager)
    : FilesystemModule(loop, resultTaskManager), loop_(loop) {}

LibuvFilesystem::~LibuvFilesystem() = default;

uv_loop_t* LibuvFilesystem::uvLoop() const {
    // The loop's libuv loop lives as long as the loop object, so asking for it per call reads
    // the same pointer that storing it once would.
    return loop_->getUvLoop();
}

void LibuvFilesystem::checkLoopThread() const {
    assert(loop_->isCurrentThread());
}

void LibuvFilesystem::submitForResult(const UvFsSubmit& submit, ResultCallback callback,
                                      const char* successText, const char* failureText,
                                      int tolerated) {
    startUvFsRequest(submit, [this, callback = std::move(callback), successText, failureText,
                              tolerated](uv_fs_t& request) mutable {
        bool ok = logUvFsOutcome(request.result, successText, failureText) ||
                  (tolerated != 0 && request.result == tolerated);
        notifyResult(std::move(callback), ok);
    });
}

void LibuvFilesystem::openFile(const std::string& path, int mode, FileCallback callback) {
    openFile(path, mode, 0, std::move(callback));
}

void LibuvFilesystem::openFile(const std::string& path, int mode, uint64_t /*size*/,
                               FileCallback callback) {
    checkLoopThread();
    std::string native = toNativePath(path);
    // Opened on this loop's thread: an open costs less than a worker's two hand-offs.
    runUvFsRequestNow(
        [&](uv_fs_t* request, uv_fs_cb done) {
            return uv_fs_open(uvLoop(), request, native.c_str(), openFlags(mode), kCreationMode,
                              done);
        },
        [this, native, mode, callback = std::move(callback)](uv_fs_t& request) mutable {
            if (!logUvFsOutcome(request.result, "[fs] File open OK",
                                "[fs] Error opening file: {} ({})")) {
                notifyFile(std::move(callback), nullptr);
                return;
            }
            auto descriptor = static_cast<uv_file>(request.result);
            if ((mode & kWriteAccess) == 0 && !isRegularFile(descriptor)) {
                spdlog::debug("[fs] Error opening file: not a regular file ({})", native);
                uv_fs_t close;
                uv_fs_close(nullptr, &close, descriptor, nullptr);
                uv_fs_req_cleanup(&close);
                notifyFile(std::move(callback), nullptr);
                return;
            }
            if (!callback) {
                // Nobody takes the handle, so its descriptor is closed here.
                submitForResult(
                    [&](uv_fs_t* close, uv_fs_cb done) {
                        return uv_fs_close(uvLoop(), close, descriptor, done);
                    },
                    {}, "[fs] File close OK", "[fs] Error closing file: {} ({})");
                return;
            }
            notifyFile(std::move(callback),
                       std::make_unique<LibuvFile>(this, descriptor, native, mode));
        });
}

void LibuvFilesystem::statFile(const std::string& path, StatCallback callback) {
    startStat(path, false, std::move(callback));
}

void LibuvFilesystem::statLink(const std::string& path, StatCallback callback) {
    startStat(path, true, std::move(callback));
}

void LibuvFilesystem::startStat(const std::string& path, bool ofLink, StatCallback callback) {
    checkLoopThread();
    std::string native = toNativePath(path);
    // Statted on this loop's thread, as opens are.
    runUvFsRequestNow(
        [&](uv_fs_t* request, uv_fs_cb done) {
            return ofLink ? uv_fs_lstat(uvLoop(), request, native.c_str(), done)
                          : uv_fs_stat(uvLoop(), request, native.c_str(), done);
        },
        [this, ofLink, callback = std::move(callback)](uv_fs_t& request) mutable {
            if (!logUvFsOutcome(request.result, "[fs] File stat OK",
                                "[fs] Error stat file: {} ({})")) {
                notifyStat(std::move(callback), 0, 0, 0, false);
                return;
            }
            const uv_stat_t& status = request.statbuf;
            // Only a real folder is a folder: sockets and devices share bits with S_IFDIR.
            int32_t kind = S_ISDIR(status.st_mode) ? kFolderKind : kRegularFileKind;
            if (ofLink && S_ISLNK(status.st_mode)) {
                kind = kSymbolicLinkKind;
            } else if (ofLink && kind == kRegularFileKind && !S_ISREG(status.st_mode)) {
                kind = kSpecialFileKind;
            }
            notifyStat(std::move(callback), kind, static_cast<int64_t>(status.st_mtim.tv_sec),
                       status.st_size, true);
        });
}

void LibuvFilesystem::renameFile(const std::string& from, const std::string& to,
                                 ResultCallback callback) {
    checkLoopThread();
    std::string nativeFrom = toNativePath(from);
    std::string nativeTo = toNativePath(to);
    submitForResult(
        [&](uv_fs_t* request, uv_fs_cb done) {
            return uv_fs_rename(uvLoop(), request, nativeFrom.c_str(), nativeTo.c_str(), done);
        },
        std::move(callback), "[fs] File moved/renamed OK",
        "[fs] Error moving/renaming file: {} ({})");
}

void LibuvFilesystem::copyFile(const std::string& from, const std::string& to,
                               ResultCallback callback) {
    checkLoopThread();
    std::string nativeFrom = toNativePath(from);
    std::string nativeTo = toNativePath(to);
    submitForResult(
        [&](uv_fs_t* request, uv_fs_cb done) {
            return uv_fs_copyfile(uvLoop(), request, nativeFrom.c_str(), nativeTo.c_str(),
                                  UV_FS_COPYFILE_EXCL, done);
        },
        std::move(callback), "[fs] File copied OK", "[fs] Error copying file: {} ({})");
}

void LibuvFilesystem::removeFile(const std::string& path, ResultCallback callback) {
    checkLoopThread();
    std::string native = toNativePath(path);
    submitForResult(
        [&](uv_fs_t* request, uv_fs_cb done) {
            return uv_fs_unlink(uvLoop(), request, native.c_str(), done);
        },
        std::move(callback), "[fs] File removed OK", "[fs] Error removing file: {} ({})");
}

void LibuvFilesystem::createFolder(const std::string& path, ResultCallback callback) {
    checkLoopThread();
    std::string native = toNativePath(path);
    submitForResult(
        [&](uv_fs_t* request, uv_fs_cb done) {
            return uv_fs_mkdir(uvLoop(), request, native.c_str(), kFolderMode, done);
        },
        std::move(callback), "[fs] Folder created OK", "[fs] Error creating folder: {} ({})",
        UV_EEXIST);
}

void LibuvFilesystem::removeFolder(const std::string& path, ResultCallback callback) {
    checkLoopThread();
    std::string native = toNativePath(path);
    submitForResult(
        [&](uv_fs_t* request, uv_fs_cb done) {
            return uv_fs_rmdir(uvLoop(), request, native.c_str(), done);
        },
        std::move(callback), "[fs] Folder removed OK", "[fs] Error removing folder: {} ({})",
        UV_ENOENT);
}

void LibuvFilesystem::scanFolder(const std::string& path, EntriesCallback callback) {
    checkLoopThread();
    std::string native = toNativePath(path);
    startUvFsRequest(
        [&](uv_fs_t* request, uv_fs_cb done) {
            return uv_fs_scandir(uvLoop(), request, native.c_str(), 0, done);
        },
        [this, callback = std::move(callback)](uv_fs_t& request) mutable {
            if (!logUvFsOutcome(request.result, "[fs] Folder scan OK",
                                "[fs] Error scanning folder: {} ({})")) {
                notifyEntries(std::move(callback), nullptr);
                return;
            }
            auto entries = std::make_unique<std::vector<std::string>>();
            uv_dirent_t entry;
            while (uv_fs_scandir_next(&request, &entry) != UV_EOF) {
                entries->emplace_back(entry.name);
            }
            notifyEntries(std::move(callback), std::move(entries));
        });
}

}  // namespace velmora
