#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class File;
class FileLock;

// Completion shapes of the file layer. Every one may be left empty: nothing is then delivered.
// Objects handed over in a unique_ptr are new and belong to the receiver; null means failure.

// An open file, or null when the open failed. The receiver closes or aborts it before dropping it.
using FileCallback = std::function<void(std::unique_ptr<File> file)>;
// True on success.
using ResultCallback = std::function<void(bool ok)>;
// The bytes read, or null on failure.
using DataCallback = std::function<void(std::unique_ptr<std::vector<uint8_t>> data)>;
// A folder's entry names, or null on failure.
using EntriesCallback = std::function<void(std::unique_ptr<std::vector<std::string>> entries)>;
// What a locked creation (FilesystemModule::createLocked) came to.
enum class LockedCreation {
    Created,    // the file is new, and the FileLock holds it
    NameTaken,  // a file of that name exists (or was not this call's to keep): nothing changed
    Failed,     // the file could not be made (a missing folder, no permission)
};
// The outcome and, when the file was created, the lock on it (null otherwise).
using LockedFileCallback =
    std::function<void(LockedCreation outcome, std::unique_ptr<FileLock> lock)>;
// Kind (kRegularFileKind or kFolderKind), modification time in seconds since 1970, size in bytes;
// ok false when the stat failed, and the other values then mean nothing.
using StatCallback = std::function<void(int32_t kind, int64_t mtime, uint64_t size, bool ok)>;
// Full and sparse content hashes (either may be empty), size and mtime; on failure
// (empty, empty, 0, 0, false).
using HashCallback = std::function<void(std::vector<uint8_t> fullHash,
                                        std::vector<uint8_t> sparseHash, uint64_t size,
                                        int64_t mtime, bool ok)>;
// Sparse hash (empty for files of the full-hash limit or less), size and mtime; on failure
// (empty, 0, 0, false).
using SparseHashCallback =
    std::function<void(std::vector<uint8_t> sparseHash, uint64_t size, int64_t mtime, bool ok)>;

// Stat kinds, the same numbers as the node types of files and folders.
inline constexpr int32_t kRegularFileKind = 20;
inline constexpr int32_t kFolderKind = 21;
// linkStat only: the entry is a symbolic link (its target is not looked at).
inline constexpr int32_t kSymbolicLinkKind = 1;
// linkStat only: neither a regular file, a folder nor a link (a pipe, socket or device).
inline constexpr int32_t kSpecialFileKind = 0;

// Access modes of the open operations; the value 2 is the write bit.
inline constexpr int kReadAccess = 1;
inline constexpr int kWriteAccess = 2;
inline constexpr int kReadWriteAccess = 3;
// Added to a writing mode: an existing file is emptied on open (whole-file writes).
inline constexpr int kTruncateFlag = 4;

}  // namespace velmora
