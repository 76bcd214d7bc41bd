/*
 * Each public operation moves its arguments into a task given to runOrPost, which runs it on the
 * file-system loop; there the task logs a debug line and calls the matching pure-virtual back-end
 * operation. The back end reports through the notify operations. These either run a FileLoopStep
 * in place on the loop, so that chained hash steps never leave it, or post the callback to the
 * result task manager. Owned results travel in shared holders, because the tasks are copyable
 * std::function objects. recursiveMkdir creates one level per createFolder call and brings each
 * following level back onto the loop.
 */
#include "filesystem/filesystem_module.h"

#include "filesystem/file_lock.h"
#include "filesystem/file_loop_step.h"
#include "loop/task_manager.h"

#include <spdlog/spdlog.h>

namespace velmora {

// resultTaskManager_ is where every notify operation posts ordinary callbacks; the module does not
// own it.
FilesystemModule::FilesystemModule(TaskManager* taskManager, TaskManager* resultTaskManager)
    : Module(taskManager), resultTaskManager_(resultTaskManager) {}

FilesystemModule::~FilesystemModule() {
    spdlog::debug("Deleting FilesystemModule");
}

void FilesystemModule::openReadAccess(std::string path, FileCallback callback) {
    // mutable lets the task move its captured callback into the back end; without it the captures
    // are const and the callback would be copied.
    runOrPost([this, path = std::move(path), callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting open");
        openFile(path, kReadAccess, std::move(callback));
    });
}

void FilesystemModule::openWriteAccess(std::string path, FileCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting open");
        openFile(path, kWriteAccess, std::move(callback));
    });
}

// The expected size is passed to the back end unchanged, and the back end may ignore it.
void FilesystemModule::openWriteAccess(std::string path, uint64_t size, FileCallback callback) {
    runOrPost([this, path = std::move(path), size, callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting open");
        openFile(path, kWriteAccess, size, std::move(callback));
    });
}

void FilesystemModule::openReadWriteAccess(std::string path, uint64_t size,
                                           FileCallback callback) {
    runOrPost([this, path = std::move(path), size, callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting open");
        openFile(path, kReadWriteAccess, size, std::move(callback));
    });
}

void FilesystemModule::stat(std::string path, StatCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting stat");
        statFile(path, std::move(callback));
    });
}

void FilesystemModule::linkStat(std::string path, StatCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting link stat");
        statLink(path, std::move(callback));
    });
}

void FilesystemModule::rename(std::string from, std::string to, ResultCallback callback) {
    runOrPost([this, from = std::move(from), to = std::move(to),
               callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting rename");
        renameFile(from, to, std::move(callback));
    });
}

void FilesystemModule::remove(std::string path, ResultCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting remove");
        removeFile(path, std::move(callback));
    });
}

void FilesystemModule::createLocked(std::string path, LockedFileCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting locked creation");
        createLockedFile(path, std::move(callback));
    });
}

void FilesystemModule::openLocked(std::weak_ptr<const FileLock> lock, std::string path, int mode,
                                  FileCallback callback) {
    runOrPost([this, lock = std::move(lock), path = std::move(path), mode,
               callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting open");
        openLockedHere(lock, path, mode, std::move(callback));
    });
}

void FilesystemModule::openLockedHere(const std::weak_ptr<const FileLock>& lock,
                                      const std::string& path, int mode, FileCallback callback) {
    // Held only for the open: the lock ends when its owner lets it go, and a file moved or
    // removed meanwhile is not opened under a name that no longer holds it.
    const auto held = lock.lock();
    if (!held) {
        spdlog::debug("[fs] Error opening file: {} is no longer held", path);
        notifyFile(std::move(callback), nullptr);
        return;
    }
    // held keeps the FileLock alive during openLockedFile, which receives only a reference; once
    // this function returns, the lock's lifetime is again up to its owner.
    openLockedFile(*held, path, mode, std::move(callback));
}

void FilesystemModule::removeUnlocked(std::string path, ResultCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting unlocked remove");
        removeUnlockedFile(path, std::move(callback));
    });
}

void FilesystemModule::mkdir(std::string path, ResultCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting mkdir");
        createFolder(path, std::move(callback));
    });
}

void FilesystemModule::scandir(std::string path, EntriesCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting scandir");
        scanFolder(path, std::move(callback));
    });
}

void FilesystemModule::recursiveMkdir(std::string path, ResultCallback callback) {
    runOrPost([this, path = std::move(path), callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting recursive mkdir for {}", path);
        // A drive letter ("C:") is not a folder to create.
        std::size_t start = path.size() > 3 && path[1] == ':' ? 2 : 0;
        // For "C:\a\b", the size 6 is above 3 and path[1] is ':', so start is 2. The first search
        // then begins at index 3 and finds the separator at 4, so the first folder is "C:\a"
        // rather than "C:".
        pRecursiveMkdir(path, start,
                        [this, callback = std::move(callback)](bool ok) {
                            notifyResult(callback, ok);
                        });
    });
}

// Runs on the file-system loop; `done` is called there or on the result task manager.
void FilesystemModule::pRecursiveMkdir(const std::string& path, std::size_t position,
                                       ResultCallback done) {
    // Only the first call can land here, because the last level returns without recursing. An
    // empty path therefore fails at once with position 0.
    if (position >= path.size()) {
        done(false);
        return;
    }
    // Searching from position + 1 skips the separator the previous level ended on. For "/a/b", it
    // also skips the leading slash, so the first folder is "/a" rather than an empty name.
    std::size_t separator = path.find_first_of("/\\", position + 1);
    if (separator == std::string::npos) {
        separator = path.size();
    }
    std::string folder = path.substr(0, separator);
    spdlog::debug("Creating folder: {}", folder);
    createFolder(folder, [this, path, separator, done = std::move(done)](bool ok) mutable {
        // Only the last level's result reaches the caller; the outcome of earlier levels is
        // discarded.
        if (separator == path.size()) {
            done(ok);
            return;
        }
        // An intermediate level that exists or cannot be made does not stop the walk.
        runOrPost([this, path, separator, done = std::move(done)]() mutable {
            // createFolder's plain callback may be delivered on the result task manager. Posting
            // the next level brings the walk back onto the file-system loop, where the back end
            // must be called.
            pRecursiveMkdir(path, separator, std::move(done));
        });
    });
}

void FilesystemModule::notifyResult(ResultCallback callback, bool ok) {
    if (!callback) {
        return;
    }
    // target returns non-null only when the stored callable is exactly a FileLoopStep<bool>. Such
    // a step is already on the file-system loop, so it runs in place instead of crossing to the
    // result task manager.
    if (const auto* step = callback.target<FileLoopStep<bool>>()) {
        step->runHere(ok);
        return;
    }
    // When the result task manager is null, runOrPostTo runs the callback on the completing
    // thread.
    runOrPostTo(resultTaskManager_, [callback = std::move(callback), ok] { callback(ok); });
}

// std::function needs copyable tasks, so the owned value travels in a shared holder; a task
// dropped by a stopped loop still frees it.
template <typename T>
void FilesystemModule::deliverOwned(std::function<void(std::unique_ptr<T>)> callback,
                                    std::unique_ptr<T> value) {
    if (!callback) {
        return;
    }
    // The template keyword is required because callback's type depends on T. The check is the same
    // as in notifyResult: a loop step receives the owned value directly.
    if (const auto* step = callback.template target<FileLoopStep<std::unique_ptr<T>>>()) {
        step->runHere(std::move(value));
        return;
    }
    // If the posted task is dropped before it runs, the holder's destruction still frees the
    // value.
    auto holder = std::make_shared<std::unique_ptr<T>>(std::move(value));
    runOrPostTo(resultTaskManager_,
                [callback = std::move(callback), holder] { callback(std::move(*holder)); });
}

void FilesystemModule::notifyData(DataCallback callback,
                                  std::unique_ptr<std::vector<uint8_t>> data) {
    deliverOwned(std::move(callback), std::move(data));
}

void FilesystemModule::notifyEntries(EntriesCallback callback,
                                     std::unique_ptr<std::vector<std::string>> entries) {
    deliverOwned(std::move(callback), std::move(entries));
}

void FilesystemModule::notifyFile(FileCallback callback, std::unique_ptr<File> file) {
    deliverOwned(std::move(callback), std::move(file));
}

// Unlike the other notify operations, this one never checks for a FileLoopStep, so a lock outcome
// is always posted to the result task manager.
void FilesystemModule::notifyLock(LockedFileCallback callback, LockedCreation outcome,
                                  std::unique_ptr<FileLock> lock) {
    if (!callback) {
        return;
    }
    // Held as deliverOwned holds its value: a task dropped by a stopped loop still frees it.
    auto holder = std::make_shared<std::unique_ptr<FileLock>>(std::move(lock));
    runOrPostTo(resultTaskManager_, [callback = std::move(callback), outcome, holder] {
        callback(outcome, std::move(*holder));
    });
}

void FilesystemModule::notifyStat(StatCallback callback, int32_t kind, int64_t mtime,
                                  uint64_t size, bool ok) {
    if (!callback) {
        return;
    }
    // Both branches log the same line; here it is logged on the file-system loop, and in the
    // posted path it is logged where the callback runs.
    if (const auto* step = callback.target<FileLoopStep<int32_t, int64_t, uint64_t, bool>>()) {
        spdlog::debug("Stat finished. Type: {}  mtime: {}  size: {}  result: {}", kind, mtime,
                      size, ok);
        step->runHere(kind, mtime, size, ok);
        return;
    }
    runOrPostTo(resultTaskManager_, [callback = std::move(callback), kind, mtime, size, ok] {
        spdlog::debug("Stat finished. Type: {}  mtime: {}  size: {}  result: {}", kind, mtime,
                      size, ok);
        callback(kind, mtime, size, ok);
    });
}

}  // namespace velmora
