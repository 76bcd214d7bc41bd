#pragma once
#include "filesystem/filesystem_module.h"
#include "filesystem/uv_fs_request.h"

#include <uv.h>

#include <string>

namespace velmora {

class LibuvLoop;

// The file back end on libuv: each back-end operation submits one asynchronous libuv file
// request on the loop's libuv loop (libuv runs the system call on its worker threads) and hands
// the outcome to the matching notify operation; a write is one job of libuv's thread pool that
// writes in pieces of 32 KiB. Opens, stats, closes of files only read and reads and writes up
// to 64 KiB make their system calls on the loop's own thread instead: each takes less time than
// the hand-off to a worker and back, which a small file's transfer paid several times. Failures
// become false, null or ok false; the libuv error text and number only go to the debug log.
// Every request ends in exactly one result, also when libuv refuses it at submission. Paths may
// use "/" or "\" as separator.
class LibuvFilesystem : public FilesystemModule {
public:
    // `loop` runs the requests and is the module's task manager; results go to
    // `resultTaskManager`. Neither is owned.
    LibuvFilesystem(LibuvLoop* loop, TaskManager* resultTaskManager);
    ~LibuvFilesystem() override;

    void openFile(const std::string& path, int mode, FileCallback callback) override;
    void openFile(const std::string& path, int mode, uint64_t size,
                  FileCallback callback) override;
    void statFile(const std::string& path, StatCallback callback) override;
    void statLink(const std::string& path, StatCallback callback) override;
    void renameFile(const std::string& from, const std::string& to,
                    ResultCallback callback) override;
    void copyFile(const std::string& from, const std::string& to,
                  ResultCallback callback) override;
    void removeFile(const std::string& path, ResultCallback callback) override;
    // Both on the loop's own thread, but for the removal itself (a worker's).
    void createLockedFile(const std::string& path, LockedFileCallback callback) override;
    void removeUnlockedFile(const std::string& path, ResultCallback callback) override;
    // On the loop's own thread: a descriptor is shared, nothing is opened by name.
    void openLockedFile(const FileLock& lock, const std::string& path, int mode,
                        FileCallback callback) override;
    void createFolder(const std::string& path, ResultCallback callback) override;
    void removeFolder(const std::string& path, ResultCallback callback) override;
    void scanFolder(const std::string& path, EntriesCallback callback) override;

    // The file-system loop, which also runs the files this module opens.
    LibuvLoop* loop() const { return loop_; }

    // The libuv loop that the file-system loop's thread runs; call on that thread.
    uv_loop_t* uvLoop() const;

    // Submits a request whose outcome is a bool: success when the result is not negative or is
    // `tolerated` (0 tolerates nothing). The outcome is logged with the two texts.
    void submitForResult(const UvFsSubmit& submit, ResultCallback callback,
                         const char* successText, const char* failureText, int tolerated = 0);

    // Asserts in debug builds that the caller runs on the file-system loop.
    void checkLoopThread() const;

private:
    // stat, or lstat when `ofLink` (links and special files then get kinds of their own).
    void startStat(const std::string& path, bool ofLink, StatCallback callback);
    LibuvLoop* loop_;
};

}  // namespace velmora
