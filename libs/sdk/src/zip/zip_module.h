#pragma once
#include "loop/module.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

class TaskManager;

// The asynchronous ZIP archive writer: archives are created, filled entry by entry and closed
// on the module's task manager (the ZIP loop), and every result goes to the result task
// manager.
//
// Threads: the public operations may be called from any thread; each posts one task to the ZIP
// loop (runs at once when the module has no task manager) that calls the virtual operation of
// the same purpose there. Each callback runs exactly once, on the result task manager (at once
// on the ZIP loop when that is null); an empty callback is skipped.
//
// Results, 32-bit: open gives the archive id (1 or more) or -1 when the file cannot be created;
// close gives 0, or -1 when the file cannot be closed, or -2 when a write of the archive failed
// (the file is then removed); abort removes the file and gives -2; the entry operations give the
// writer's codes (ZipResult), and an entry write on an archive whose file failed gives -2.
// Every operation on an id that is not open (never opened, still opening, closing, closed, or
// whose open failed) gives -1. One entry is open at a time per archive: open, write, close.
class ZipModule : public Module {
public:
    using Callback = std::function<void(int32_t result)>;

    // Neither task manager is owned; both must outlive the module.
    ZipModule(TaskManager* zipTaskManager, TaskManager* resultTaskManager);
    // Logs "Deleting ZipModule" at debug level.
    ~ZipModule() override;

    // Creates a new archive for `path`. It is written under a temporary name beside it
    // (PartFile) and replaces any file at `path` only when its close succeeds; an abort or
    // a failed close removes it and leaves `path` as it was.
    void open(std::string path, Callback callback);
    void close(int32_t archiveId, Callback callback);
    void abort(int32_t archiveId, Callback callback);
    static constexpr uint64_t kUnknownSize = UINT64_MAX;

    // Starts an entry; "\" in the name becomes "/"; names that could be extracted outside the
    // target folder (absolute, with a drive, with a ".." part, with NUL) are refused with -2.
    // `expectedSize`, when known, is the number of bytes the entry will receive: an entry of
    // 4 GiB or more needs it for the ZIP64 fields of its local header (see ZipWriter).
    void entryOpen(int32_t archiveId, std::string name, Callback callback,
                   uint64_t expectedSize = kUnknownSize);
    void entryClose(int32_t archiveId, Callback callback);
    // Appends the bytes (the task owns them) to the open entry.
    void entryWrite(int32_t archiveId, std::vector<uint8_t> bytes, Callback callback);
    // Adds an empty folder entry; "/" is appended to a name that ends in neither "/" nor "\".
    void entryFolder(int32_t archiveId, std::string name, Callback callback);

    // Posts the result to the result task manager; nothing when the callback is empty.
    void notifyResult(int32_t result, Callback callback) const;

protected:
    // Called on the ZIP loop only; each reports its result exactly once through notifyResult.
    virtual void zipOpen(const std::string& path, Callback callback) = 0;
    virtual void zipClose(int32_t archiveId, Callback callback) = 0;
    virtual void zipAbort(int32_t archiveId, Callback callback) = 0;
    virtual void zipEntryOpen(int32_t archiveId, const std::string& name, uint64_t expectedSize,
                              Callback callback) = 0;
    virtual void zipEntryClose(int32_t archiveId, Callback callback) = 0;
    virtual void zipEntryWrite(int32_t archiveId, const std::vector<uint8_t>& bytes,
                               Callback callback) = 0;
    virtual void zipEntryFolder(int32_t archiveId, const std::string& name,
                                Callback callback) = 0;

private:
    TaskManager* const resultTaskManager_;
};

}  // namespace velmora
