#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/filesystem_callbacks.h"

namespace velmora {

class FileLock;
class FilesystemModule;

// A file written under a temporary name beside its target and moved onto the target only once
// it is whole, so a file at its final name is always complete: a failure, a cancel or a kill
// leaves at most the temporary file, never a partial one at the target. Downloads, metadata
// downloads, ZIP archives and invoices all write this way.
//
// The temporary name lies in the target's folder (so the move is one rename on one file
// system) and is unique per transfer: two transfers to one target never share it. It is
//   "." + stem + "." + process id, count and check value (24 hex digits) + ".velmora-part"
// where the stem is the start of the target's name (at most kLongestStem bytes, cut on a UTF-8
// boundary), the count is this process's, and the check value is a CRC-32 of the parts before
// it. It is at most 103 bytes long whatever the target's length, well within NAME_MAX; the
// check value keeps any name that this code did not make from passing as one of its own.
//
// The temporary file is created anew (never an existing file taken over) and holds an
// exclusive advisory lock from its creation until it is moved onto the target or removed. A
// name that exists already (a process of another pid namespace may have the same id and count)
// is passed over for the next count. It is written only through the open file that holds the
// lock (open, write): a file system that enforces the lock (an SMB share) refuses I/O on it from
// any other open file. A file opened so shares the lock, and the writers close it before the
// move or removal, so the lock ends when the move or removal has answered, as without them.
//
// A process killed mid-transfer leaves its temporary file behind, and its lock goes with it.
// The first transfer of this process into a folder removes every such leftover there: names of
// this pattern whose check value holds, whose process is gone (or is this one) and which no
// transfer of this process is still writing, and then only the files it can lock. A process id
// says nothing about a process of another pid namespace that shares the folder (two sandboxed
// instances of an app, a container): the lock does, so the file of a transfer still writing
// anywhere is kept.
//
// Threads: the operations may be called from any thread, one at a time per object, and their
// callbacks arrive as the file layer delivers them (its result task manager). The file layer
// must outlive the operations it is handed. The name stays reserved in this process until the
// object goes; the lock is given up once the file is moved or removed, or when the object goes.
class PartFile : public std::enable_shared_from_this<PartFile> {
public:
    static constexpr const char* kSuffix = ".velmora-part";
    static constexpr std::size_t kLongestStem = 64;

    // A new temporary name beside `target` (either separator may be used, as in the file layer).
    static std::shared_ptr<PartFile> beside(const std::string& target);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // The temporary file's path, and the target it is for. The path is final once prepare has
    // called back.
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }

    // Makes the temporary file: removes leftovers from the target's folder the first time this
    // process writes there, then creates the file, empty and locked, and calls `done` as the
    // file layer delivers. False when no file could be made (the folder is missing, say): then
    // nothing was created, and commit and discard touch nothing.
    void prepare(FilesystemModule& files, ResultCallback done);
    // Opens the temporary file that prepare made, through the open file that holds its lock,
    // with `mode` kWriteAccess or kReadWriteAccess; null (as the file layer delivers) when
    // there is no such file (prepare failed, or it was moved or removed). Close or abort it
    // before commit or discard.
    void open(FilesystemModule& files, int mode, FileCallback done);
    // Writes exactly these bytes into the empty temporary file through the open file that holds
    // its lock, and closes what it opened for that; true only when the write and the close both
    // succeeded. The buffer stays valid and unchanged until `done`.
    void write(FilesystemModule& files, const uint8_t* data, uint32_t size, ResultCallback done);
    // Moves the temporary file onto the target, replacing a file there. When that fails the
    // temporary file is removed and `done` gets false.
    void commit(FilesystemModule& files, ResultCallback done);
    // Removes the temporary file; `done` (may be empty) gets whether a file was removed.
    void discard(FilesystemModule& files, ResultCallback done);

    // The temporary file name for a target named `targetName` (no folder), made by process
    // `process` as its `count`th.
    static std::string nameFor(std::string_view targetName, std::uint32_t process,
                               std::uint32_t count);
    // The process that made a temporary file of this name, or nothing when the name is not one
    // of nameFor's.
    static std::optional<std::uint32_t> makerOf(std::string_view name);

private:
    PartFile(std::string target, std::string folder, std::string name);
    // Removes the leftovers in the target's folder, then calls `done`.
    void sweep(FilesystemModule& files, std::function<void()> done);
    // Creates the file under the current name, or under the next ones while a name is taken
    // (`attempts` in all).
    void create(FilesystemModule& files, int attempts, ResultCallback done);
    // True when prepare made the file and it is still there to move or remove; otherwise
    // hands `done` false as the file layer delivers.
    bool madeHere(FilesystemModule& files, ResultCallback& done);
    // Gives up the lock: the file was moved or removed.
    void release();
    // The lock on the file prepare made; empty when there is none to open.
    std::weak_ptr<const FileLock> heldLock();
    // Removes those of the folder's entry `names` (none: the folder could not be read) that are
    // leftovers, then calls `done`.
    void removeLeftovers(FilesystemModule& files, std::unique_ptr<std::vector<std::string>> names,
                         std::function<void()> done);

    const std::string target_;
    // The target's folder with its last "/", empty for a target without one.
    const std::string folder_;
    // Changed only by prepare, before it calls back.
    std::string name_;
    std::string path_;
    std::mutex mutex_;
    // Whether prepare created the file (and it was not moved or removed since), and the lock
    // on it. Only this object holds the lock strongly (an open holds it for a moment), so the
    // lock ends with release.
    bool created_ = false;
    std::shared_ptr<FileLock> lock_;
};

}  // namespace velmora
