#pragma once
#include "filesystem/file.h"
#include "filesystem/filesystem_callbacks.h"
#include "loop/module.h"
#include "platform/process_memory.h"  // getCurrentMemoryUsage, getPeakMemoryUsage

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TaskManager;

// Asynchronous front end of every local file and folder operation.
//
// Threads: the public operations may be called from any thread. Each posts one task to the
// module's task manager (the file-system loop; run at once when it is null) that logs a debug
// line and calls the back end there. Every callback runs exactly once, never inline, on the
// result task manager (on the completing thread when that is null). The whole-file read and
// write chain their steps through these callbacks; the hashes chain theirs on the file-system
// loop (a back-end callback of type FileLoopStep is run there by the notify operations).
// Failures arrive as null, false, or ok false with empty hashes and zero size and mtime; the
// back end logs them with texts that begin with "[fs] Error". Nothing is cancelled or awaited on
// destruction: stop the file-system loop before deleting the module.
class FilesystemModule : public Module {
public:
    // Neither task manager is owned; both must outlive the module.
    FilesystemModule(TaskManager* taskManager, TaskManager* resultTaskManager);
    ~FilesystemModule() override;
    FilesystemModule(const FilesystemModule&) = delete;
    FilesystemModule& operator=(const FilesystemModule&) = delete;

    // Opens read-only, for writing, or for reading and writing. The writing modes create a
    // missing file and keep the content of an existing one. `size` is the size the caller
    // expects the file to reach; the back end may ignore it.
    void openReadAccess(std::string path, FileCallback callback);
    void openWriteAccess(std::string path, FileCallback callback);
    void openWriteAccess(std::string path, uint64_t size, FileCallback callback);
    void openReadWriteAccess(std::string path, uint64_t size, FileCallback callback);

    void stat(std::string path, StatCallback callback);
    // As stat, without following a symbolic link: a link gives kSymbolicLinkKind.
    void linkStat(std::string path, StatCallback callback);
    // Replaces an existing target file.
    void rename(std::string from, std::string to, ResultCallback callback);
    // Deletes a file; a missing one is a failure.
    void remove(std::string path, ResultCallback callback);
    // Creates an empty file at `path`, never opening one that exists, and holds an exclusive
    // advisory lock on it (FileLock) that other processes, in any pid namespace, can see: the
    // file is in use for as long as the lock lives. Failures are logged at debug level.
    void createLocked(std::string path, LockedFileCallback callback);
    // Opens the file that `lock` holds for writing, or reading and writing (`mode`
    // kWriteAccess or kReadWriteAccess), through a new descriptor of the lock's open file
    // rather than by name: its reads and writes are the lock holder's own, which a file system
    // that enforces advisory locks requires (an SMB share refuses I/O on a locked file from any
    // other open file). `path` names the file (an abort removes it). Null when the lock is gone
    // before the open runs (the file was moved or removed) or no descriptor could be made. The
    // open file shares the lock, so it is closed before the lock is meant to end.
    void openLocked(std::weak_ptr<const FileLock> lock, std::string path, int mode,
                    FileCallback callback);
    // Deletes the file at `path` only when nothing holds a lock on it: the lock is taken, and
    // the name is removed while it is held and only if it still names the file locked. False
    // when the file is held, missing, not a regular file, or when the file system refuses locks
    // (then nothing can tell that the file is unused).
    void removeUnlocked(std::string path, ResultCallback callback);
    // Creates one folder level; an existing folder counts as success.
    void mkdir(std::string path, ResultCallback callback);
    // Entry names in the system's order, without "." and "..".
    void scandir(std::string path, EntriesCallback callback);
    // Creates every folder of the path in turn (a drive letter is skipped); the result is the
    // last level's. A failing intermediate level does not stop the walk. An empty path fails.
    void recursiveMkdir(std::string path, ResultCallback callback);

    // The whole content of a regular file; null for a folder, a missing or unreadable file and a
    // file of 4 GiB or more.
    void readFile(std::string path, DataCallback callback);
    // Replaces the file with exactly these bytes; true only when the write and the close both
    // succeeded. The buffer must stay valid and unchanged until the callback.
    void writeFile(std::string path, const uint8_t* data, uint32_t size, ResultCallback callback);
    // Writes exactly these bytes into the empty file that `lock` holds (one its caller has just
    // made, named `path`), through a descriptor shared from the lock's open file as openLocked
    // opens it, then closes that descriptor; the lock stays with its FileLock. True only when
    // the write and the close both succeeded.
    void writeIntoLockedFile(std::weak_ptr<const FileLock> lock, std::string path,
                             const uint8_t* data, uint32_t size, ResultCallback callback);

    // Content hashes for de-duplication: the full hash for files up to 32 MiB (32 blocks of
    // 1 MiB), the sparse hash (32 sampled blocks) above; an empty file gives ok with both hashes empty.
    // Every step runs on the file-system loop (the blocks are hashed there); only the result is
    // posted to the result task manager.
    void getFileHash(std::string path, HashCallback callback);
    void getFullHash(std::string path, HashCallback callback);
    // Opens the file for reading and hashes it through that open file, as getFileHash does (its
    // size and time from a stat of the path once it is open), in one pass on the file-system
    // loop: a caller that goes on to read the file (an upload) needs no second open and no
    // second round trip. The file is null when the open failed (the hash then fails too); a
    // failed hash still hands over the open file, which the receiver closes. Left without a
    // callback, the file is closed.
    using OpenedHashCallback =
        std::function<void(std::unique_ptr<File> file, std::vector<uint8_t> fullHash,
                           std::vector<uint8_t> sparseHash, uint64_t size, int64_t mtime,
                           bool ok)>;
    void openReadAccessAndHash(std::string path, OpenedHashCallback callback);
    void getSparseHash(std::string path, SparseHashCallback callback);

    // Back end. Called on the file-system loop only; each calls the matching notify operation
    // exactly once, with the caller's callback, when the operation completes.
    virtual void openFile(const std::string& path, int mode, FileCallback callback) = 0;
    virtual void openFile(const std::string& path, int mode, uint64_t size,
                          FileCallback callback) = 0;
    virtual void statFile(const std::string& path, StatCallback callback) = 0;
    // Does not follow a final symbolic link. By default a back end without links stats.
    virtual void statLink(const std::string& path, StatCallback callback) {
        statFile(path, std::move(callback));
    }
    virtual void renameFile(const std::string& from, const std::string& to,
                            ResultCallback callback) = 0;
    // Fails when the target exists.
    virtual void copyFile(const std::string& from, const std::string& to,
                          ResultCallback callback) = 0;
    virtual void removeFile(const std::string& path, ResultCallback callback) = 0;
    virtual void createLockedFile(const std::string& path, LockedFileCallback callback) = 0;
    virtual void openLockedFile(const FileLock& lock, const std::string& path, int mode,
                                FileCallback callback) = 0;
    virtual void removeUnlockedFile(const std::string& path, ResultCallback callback) = 0;
    virtual void createFolder(const std::string& path, ResultCallback callback) = 0;
    // The folder must be empty; a missing folder counts as success.
    virtual void removeFolder(const std::string& path, ResultCallback callback) = 0;
    virtual void scanFolder(const std::string& path, EntriesCallback callback) = 0;

    // Deliver a result to the result task manager. An empty callback is skipped (the value is
    // freed) and then no task is posted.
    void notifyResult(ResultCallback callback, bool ok);
    void notifyData(DataCallback callback, std::unique_ptr<std::vector<uint8_t>> data);
    void notifyEntries(EntriesCallback callback, std::unique_ptr<std::vector<std::string>> entries);
    void notifyFile(FileCallback callback, std::unique_ptr<File> file);
    void notifyStat(StatCallback callback, int32_t kind, int64_t mtime, uint64_t size, bool ok);
    void notifyLock(LockedFileCallback callback, LockedCreation outcome,
                    std::unique_ptr<FileLock> lock);

    TaskManager* resultTaskManager() const { return resultTaskManager_; }

private:
    void pRecursiveMkdir(const std::string& path, std::size_t position, ResultCallback done);
    // The write and close of writeFile and writeIntoLockedFile after `open` (a back-end open
    // that calls back with the file), on the file-system loop.
    using OpenStep = std::function<void(FileCallback opened)>;
    void writeWhole(const OpenStep& open, const uint8_t* data, uint32_t size,
                    const ResultCallback& callback);
    // openLocked's step on the file-system loop.
    void openLockedHere(const std::weak_ptr<const FileLock>& lock, const std::string& path,
                        int mode, FileCallback callback);
    // The hashes' steps: on the file-system loop, each result handed to the next step there.
    using StatStep = std::function<void(int32_t kind, int64_t mtime, uint64_t size, bool ok)>;
    using FileStep = std::function<void(std::unique_ptr<File> file)>;
    void statHere(const std::string& path, StatStep step);
    void openHere(const std::string& path, FileStep step);
    // The hash steps after the stat, with the size and time that stat gave; on the file-system
    // loop, the callback gets the result on the result task manager.
    void hashWholeFile(const std::string& path, uint64_t size, int64_t mtime,
                       HashCallback callback);
    void hashSampledBlocks(const std::string& path, uint64_t size, int64_t mtime,
                           SparseHashCallback callback);
    template <typename T>
    void deliverOwned(std::function<void(std::unique_ptr<T>)> callback, std::unique_ptr<T> value);

    TaskManager* resultTaskManager_;
};

}  // namespace velmora
