#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/filesystem_callbacks.h"

namespace velmora {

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
// A process killed mid-transfer leaves its temporary file behind. The first transfer of this
// process into a folder removes every such leftover there: names of this pattern whose check
// value holds, whose process is gone (or is this one), and which no transfer of this process
// is still writing. Files of processes that may still run are kept.
//
// Threads: the object is immutable; its operations may be called from any thread, and their
// callbacks arrive as the file layer delivers them (its result task manager). The file layer
// must outlive the operations it is handed. The name stays reserved in this process until the
// object goes.
class PartFile : public std::enable_shared_from_this<PartFile> {
public:
    static constexpr const char* kSuffix = ".velmora-part";
    static constexpr std::size_t kLongestStem = 64;

    // A new temporary name beside `target` (either separator may be used, as in the file layer).
    static std::shared_ptr<PartFile> beside(const std::string& target);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // The temporary file's path, and the target it is for.
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }

    // Makes way for the temporary file: removes leftovers from the target's folder the first
    // time this process writes there, then calls `done` as the file layer delivers; any later
    // time there is nothing to do and `done` runs at once, on the calling thread.
    void prepare(FilesystemModule& files, std::function<void()> done);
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
    // Removes those of the folder's entry `names` (none: the folder could not be read) that are
    // leftovers, then calls `done`.
    void removeLeftovers(FilesystemModule& files, std::unique_ptr<std::vector<std::string>> names,
                         std::function<void()> done);

    const std::string target_;
    // The target's folder with its last "/", empty for a target without one.
    const std::string folder_;
    const std::string name_;
    const std::string path_;
};

}  // namespace velmora
