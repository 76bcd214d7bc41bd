#include "filesystem/part_file.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "filesystem/file_lock.h"
#include "filesystem/filesystem_module.h"
#include "platform/native_path.h"
#include "platform/process_id.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {
constexpr const char* kPartFileSite = "velmora::PartFile";
// Process id, count and check value, 8 hex digits each.
constexpr std::size_t kPartTagDigits = 24;
// Folders swept in this process are remembered up to this many; past it the list starts
// afresh (a folder swept twice costs one more scan, nothing else).
constexpr std::size_t kRememberedSweptFolders = 4096;
// Names tried for one temporary file before its creation fails: a name is taken only by a
// process of another pid namespace with the same id and count, or by a sweep's race.
constexpr int kPartNameAttempts = 16;

// The names reserved by the PartFile objects of this process, and the folders swept so far.
struct PartFileRegistry {
    std::mutex mutex;
    std::uint32_t count = 0;
    std::set<std::string> reserved;
    std::set<std::string> sweptFolders;
};

PartFileRegistry& partFileRegistry() {
    // Never destroyed: PartFile objects may outlive static destruction at exit.
    static auto* registry = new PartFileRegistry;
    return *registry;
}

std::uint32_t partNameCheck(std::string_view stem, std::string_view makerAndCount) {
    uLong crc = crc32_z(0, nullptr, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(stem.data()), stem.size());
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>("."), 1);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(makerAndCount.data()), makerAndCount.size());
    return static_cast<std::uint32_t>(crc);
}

std::optional<std::uint32_t> partHexField(std::string_view digits) {
    for (char c : digits) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    std::uint32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return value;
}

// A new name for a temporary file of the target named `targetName`, reserved in this process.
std::string reservePartName(std::string_view targetName) {
    auto& registry = partFileRegistry();
    std::lock_guard lock(registry.mutex);
    std::string name;
    // The count makes the name unique in this process; the loop only matters once it wraps.
    do {
        name = PartFile::nameFor(targetName, currentProcessId(), ++registry.count);
    } while (registry.reserved.count(name) != 0);
    registry.reserved.insert(name);
    return name;
}

void releasePartName(const std::string& name) {
    auto& registry = partFileRegistry();
    std::lock_guard lock(registry.mutex);
    registry.reserved.erase(name);
}

// The name of the target's file, without its folder.
std::string_view partTargetName(std::string_view native) {
    const std::size_t slash = native.rfind('/');
    return native.substr(slash == std::string::npos ? 0 : slash + 1);
}

// A candidate leftover of a transfer that has ended without removing it: a name this code
// made, of a process that is gone (or of this one), that no PartFile of this process holds.
// The process id is only a first filter: in another pid namespace it names another process,
// so the file is removed only if no one holds its lock.
bool isPartLeftover(const std::string& name) {
    const auto maker = PartFile::makerOf(name);
    if (!maker)
        return false;
    {
        auto& registry = partFileRegistry();
        std::lock_guard lock(registry.mutex);
        if (registry.reserved.count(name) != 0)
            return false;
    }
    return *maker == currentProcessId() || !processMayBeRunning(*maker);
}
}  // namespace

std::string PartFile::nameFor(std::string_view targetName, std::uint32_t process,
                              std::uint32_t count) {
    std::size_t cut = std::min(targetName.size(), kLongestStem);
    // Not inside a UTF-8 sequence: back off over continuation bytes.
    while (cut > 0 && cut < targetName.size() &&
           (static_cast<unsigned char>(targetName[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    const std::string_view stem = targetName.substr(0, cut);
    const std::string makerAndCount = fmt::format("{:08x}{:08x}", process, count);
    return fmt::format(".{}.{}{:08x}{}", stem, makerAndCount, partNameCheck(stem, makerAndCount),
                       kSuffix);
}

std::optional<std::uint32_t> PartFile::makerOf(std::string_view name) {
    const std::string_view suffix = kSuffix;
    if (name.size() < 2 + kPartTagDigits + suffix.size() || name.front() != '.' ||
        !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::size_t tagAt = name.size() - suffix.size() - kPartTagDigits;
    if (name[tagAt - 1] != '.')
        return std::nullopt;
    const std::string_view stem = name.substr(1, tagAt - 2);
    const std::string_view tag = name.substr(tagAt, kPartTagDigits);
    const auto maker = partHexField(tag.substr(0, 8));
    const auto count = partHexField(tag.substr(8, 8));
    const auto check = partHexField(tag.substr(16, 8));
    if (stem.size() > kLongestStem || !maker || !count || !check ||
        *check != partNameCheck(stem, tag.substr(0, 16))) {
        return std::nullopt;
    }
    return maker;
}

std::shared_ptr<PartFile> PartFile::beside(const std::string& target) {
    const std::string native = toNativePath(target);
    const std::size_t slash = native.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
    std::string name = reservePartName(partTargetName(native));
    return std::shared_ptr<PartFile>(new PartFile(target, std::move(folder), std::move(name)));
}

PartFile::PartFile(std::string target, std::string folder, std::string name)
    : target_(std::move(target)),
      folder_(std::move(folder)),
      name_(std::move(name)),
      path_(folder_ + name_) {}

PartFile::~PartFile() {
    releasePartName(name_);
}

void PartFile::release() {
    // Closed once the mutex is let go.
    std::shared_ptr<FileLock> lock;
    std::lock_guard guard(mutex_);
    lock = std::move(lock_);
    created_ = false;
}

std::weak_ptr<const FileLock> PartFile::heldLock() {
    std::lock_guard guard(mutex_);
    if (!created_)
        return {};
    return lock_;
}

void PartFile::open(FilesystemModule& files, int mode, FileCallback done) {
    files.openLocked(heldLock(), path_, mode, std::move(done));
}

void PartFile::write(FilesystemModule& files, const uint8_t* data, uint32_t size,
                     ResultCallback done) {
    files.writeIntoLockedFile(heldLock(), path_, data, size, std::move(done));
}

void PartFile::prepare(FilesystemModule& files, ResultCallback done) {
    bool first = false;
    {
        auto& registry = partFileRegistry();
        std::lock_guard lock(registry.mutex);
        if (registry.sweptFolders.size() >= kRememberedSweptFolders)
            registry.sweptFolders.clear();
        first = registry.sweptFolders.insert(folder_).second;
    }
    FilesystemModule* module = &files;
    auto created = [self = shared_from_this(), module, done = std::move(done)]() mutable {
        self->create(*module, kPartNameAttempts, std::move(done));
    };
    // Leftovers come from processes that have ended, so one sweep per folder and process finds
    // them all (and a folder with many downloads is not scanned for each).
    if (!first) {
        created();
        return;
    }
    sweep(files, std::move(created));
}

void PartFile::create(FilesystemModule& files, int attempts, ResultCallback done) {
    FilesystemModule* module = &files;
    files.createLocked(path_, [self = shared_from_this(), module, attempts, done = std::move(done)](
                                  LockedCreation outcome, std::unique_ptr<FileLock> lock) mutable {
        if (outcome == LockedCreation::Created) {
            {
                std::lock_guard guard(self->mutex_);
                self->created_ = true;
                self->lock_ = std::move(lock);
            }
            done(true);
            return;
        }
        if (outcome == LockedCreation::NameTaken && attempts > 1) {
            // Not this transfer's file: the next count makes another name.
            const std::string old = self->name_;
            self->name_ = reservePartName(partTargetName(toNativePath(self->target_)));
            self->path_ = self->folder_ + self->name_;
            releasePartName(old);
            self->create(*module, attempts - 1, std::move(done));
            return;
        }
        logAt(kPartFileSite, spdlog::level::err, "[fs] Unable to create the temporary file {}",
              self->path_);
        done(false);
    });
}

void PartFile::sweep(FilesystemModule& files, std::function<void()> done) {
    files.scandir(folder_.empty() ? "." : folder_,
                  [self = shared_from_this(), module = &files, done = std::move(done)](
                      std::unique_ptr<std::vector<std::string>> names) mutable {
                      self->removeLeftovers(*module, std::move(names), std::move(done));
                  });
}

void PartFile::removeLeftovers(FilesystemModule& files,
                               std::unique_ptr<std::vector<std::string>> names,
                               std::function<void()> done) {
    if (!names) {
        // Nothing to sweep (the folder is missing, say); a later transfer tries again.
        auto& registry = partFileRegistry();
        std::lock_guard lock(registry.mutex);
        registry.sweptFolders.erase(folder_);
        names = std::make_unique<std::vector<std::string>>();
    }
    std::vector<std::string> leftovers;
    for (const auto& name : *names) {
        if (isPartLeftover(name))
            leftovers.push_back(folder_ + name);
    }
    if (leftovers.empty()) {
        done();
        return;
    }
    auto remaining = std::make_shared<std::size_t>(leftovers.size());
    auto finish = std::make_shared<std::function<void()>>(std::move(done));
    for (const auto& path : leftovers) {
        // Only a file that no one holds locked: a process of another pid namespace may still
        // be writing it.
        files.removeUnlocked(path, [remaining, finish, path](bool removed) {
            if (removed) {
                logAt(kPartFileSite, spdlog::level::info,
                      "[fs] Removing the leftover temporary file {}", path);
            }
            if (--*remaining == 0)
                (*finish)();
        });
    }
}

bool PartFile::madeHere(FilesystemModule& files, ResultCallback& done) {
    {
        std::lock_guard guard(mutex_);
        if (created_)
            return true;
    }
    // Nothing of this transfer's to move or remove: the name may be another's file. The answer
    // comes as the file layer's would, never inline.
    if (done)
        Module::runOrPostTo(files.resultTaskManager(), [done = std::move(done)] { done(false); });
    return false;
}

void PartFile::commit(FilesystemModule& files, ResultCallback done) {
    if (!madeHere(files, done))
        return;
    auto self = shared_from_this();
    FilesystemModule* module = &files;
    // The lock is kept through the move, so no sweep takes the file before it is in place.
    files.rename(path_, target_, [self, module, done = std::move(done)](bool renamed) mutable {
        if (renamed) {
            self->release();
            if (done)
                done(true);
            return;
        }
        module->remove(self->path_, [self, done = std::move(done)](bool) {
            self->release();
            if (done)
                done(false);
        });
    });
}

void PartFile::discard(FilesystemModule& files, ResultCallback done) {
    if (!madeHere(files, done))
        return;
    // The name stays reserved, and the file locked, until the removal has answered.
    files.remove(path_, [self = shared_from_this(), done = std::move(done)](bool removed) {
        self->release();
        if (done)
            done(removed);
    });
}

}  // namespace velmora
