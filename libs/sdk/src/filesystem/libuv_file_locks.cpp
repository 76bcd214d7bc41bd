// Files held by an advisory lock while in use, and removed only when no one holds them: the
// lock, unlike a process id, means the same in every pid namespace that shares the folder.
#include "filesystem/file_lock.h"
#include "filesystem/libuv_file.h"
#include "filesystem/libuv_filesystem.h"
#include "platform/advisory_lock.h"
#include "platform/native_path.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <memory>

namespace velmora {

namespace {

constexpr int kLockedFileMode = 0666;

// True when the name `path` still names the open file `descriptor`, a regular file: between an
// open and its lock another process may have removed the name, or put another file under it.
bool nameHoldsLockedFile(const std::string& path, uv_file descriptor) {
    uv_fs_t opened;
    uv_fs_t named;
    const bool ok = uv_fs_fstat(nullptr, &opened, descriptor, nullptr) == 0 &&
                    uv_fs_lstat(nullptr, &named, path.c_str(), nullptr) == 0 &&
                    S_ISREG(opened.statbuf.st_mode) &&
                    opened.statbuf.st_dev == named.statbuf.st_dev &&
                    opened.statbuf.st_ino == named.statbuf.st_ino;
    uv_fs_req_cleanup(&opened);
    uv_fs_req_cleanup(&named);
    return ok;
}

// Opens `path` with `flags` on the calling thread: the descriptor, or the libuv error.
int openForLock(const std::string& path, int flags, const char* failureText) {
    uv_fs_t request;
    const int result = uv_fs_open(nullptr, &request, path.c_str(), flags, kLockedFileMode, nullptr);
    uv_fs_req_cleanup(&request);
    logUvFsOutcome(result, "[fs] File open OK", failureText);
    return result;
}

}  // namespace

void LibuvFilesystem::createLockedFile(const std::string& path, LockedFileCallback callback) {
    checkLoopThread();
    const std::string native = toNativePath(path);
    // Made on this loop's thread, as opens are: an empty file's creation costs no more.
    const int descriptor = openForLock(native, UV_FS_O_RDWR | UV_FS_O_CREAT | UV_FS_O_EXCL,
                                       "[fs] Error creating file: {} ({})");
    if (descriptor < 0) {
        notifyLock(std::move(callback),
                   descriptor == UV_EEXIST ? LockedCreation::NameTaken : LockedCreation::Failed,
                   nullptr);
        return;
    }
    const AdvisoryLockResult taken = tryAdvisoryLock(descriptor, AdvisoryLockKind::Exclusive);
    auto lock = std::make_unique<FileLock>(descriptor, taken == AdvisoryLockResult::Taken);
    if (taken == AdvisoryLockResult::HeldElsewhere) {
        // Another process's sweep opened the new file before this lock, and removes it: the
        // name is left to it.
        spdlog::debug("[fs] Error creating file: {} was taken before it was locked", native);
        notifyLock(std::move(callback), LockedCreation::NameTaken, nullptr);
        return;
    }
    if (taken == AdvisoryLockResult::Failed) {
        // A file system without locks: no sweep can lock the file either, so none removes it.
        spdlog::debug("[fs] File {} created without a lock: the file system takes none", native);
        notifyLock(std::move(callback), LockedCreation::Created, std::move(lock));
        return;
    }
    if (!nameHoldsLockedFile(native, descriptor)) {
        // A sweep locked the new file first and has removed it; the file locked here is gone.
        spdlog::debug("[fs] Error creating file: {} was removed before it was locked", native);
        notifyLock(std::move(callback), LockedCreation::NameTaken, nullptr);
        return;
    }
    spdlog::debug("[fs] File created and locked OK");
    notifyLock(std::move(callback), LockedCreation::Created, std::move(lock));
}

void LibuvFilesystem::openLockedFile(const FileLock& lock, const std::string& path, int mode,
                                     FileCallback callback) {
    checkLoopThread();
    const uv_file descriptor = lock.share();
    if (!logUvFsOutcome(descriptor, "[fs] File open OK", "[fs] Error opening file: {} ({})")) {
        notifyFile(std::move(callback), nullptr);
        return;
    }
    if (!callback) {
        // Nobody takes the handle, so its descriptor is closed here.
        uv_fs_t close;
        uv_fs_close(nullptr, &close, descriptor, nullptr);
        uv_fs_req_cleanup(&close);
        return;
    }
    notifyFile(std::move(callback),
               std::make_unique<LibuvFile>(this, descriptor, toNativePath(path), mode));
}

void LibuvFilesystem::removeUnlockedFile(const std::string& path, ResultCallback callback) {
    checkLoopThread();
    const std::string native = toNativePath(path);
    // Never blocking, never through a link: a name of the pattern may be anything.
    const int descriptor = openForLock(native, UV_FS_O_RDONLY | UV_FS_O_NONBLOCK | UV_FS_O_NOFOLLOW,
                                       "[fs] Error opening file: {} ({})");
    if (descriptor < 0) {
        notifyResult(std::move(callback), false);
        return;
    }
    auto lock = std::make_shared<FileLock>(descriptor, true);
    const AdvisoryLockResult taken = tryAdvisoryLock(descriptor, AdvisoryLockKind::Exclusive);
    if (taken != AdvisoryLockResult::Taken) {
        spdlog::debug(
            "[fs] Keeping {}: {}", native,
            taken == AdvisoryLockResult::HeldElsewhere ? "it is in use" : "it cannot be locked");
        notifyResult(std::move(callback), false);
        return;
    }
    if (!nameHoldsLockedFile(native, descriptor)) {
        spdlog::debug("[fs] Keeping {}: the name no longer holds the file locked", native);
        notifyResult(std::move(callback), false);
        return;
    }
    // Removed while the lock is held: a process that created the file and locks it after this
    // finds its name gone, and never writes into a removed file thinking it is in place.
    startUvFsRequest(
        [&](uv_fs_t* request, uv_fs_cb done) {
            return uv_fs_unlink(uvLoop(), request, native.c_str(), done);
        },
        [this, lock, callback = std::move(callback)](uv_fs_t& request) mutable {
            const bool removed = logUvFsOutcome(request.result, "[fs] File removed OK",
                                                "[fs] Error removing file: {} ({})");
            lock.reset();
            notifyResult(std::move(callback), removed);
        });
}

}  // namespace velmora
