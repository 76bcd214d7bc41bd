#include "filesystem/part_file.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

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

// A leftover of a transfer that has ended without removing it: a name this code made, of a
// process that is gone (or of this one), that no PartFile of this process holds.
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
    const std::string folder =
        slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
    const std::string_view targetName =
        std::string_view(native).substr(slash == std::string::npos ? 0 : slash + 1);
    auto& registry = partFileRegistry();
    std::lock_guard lock(registry.mutex);
    std::string name;
    // The count makes the name unique in this process; the loop only matters once it wraps.
    do {
        name = nameFor(targetName, currentProcessId(), ++registry.count);
    } while (registry.reserved.count(name) != 0);
    registry.reserved.insert(name);
    return std::shared_ptr<PartFile>(new PartFile(target, folder, std::move(name)));
}

PartFile::PartFile(std::string target, std::string folder, std::string name)
    : target_(std::move(target)),
      folder_(std::move(folder)),
      name_(std::move(name)),
      path_(folder_ + name_) {}

PartFile::~PartFile() {
    auto& registry = partFileRegistry();
    std::lock_guard lock(registry.mutex);
    registry.reserved.erase(name_);
}

void PartFile::prepare(FilesystemModule& files, std::function<void()> done) {
    bool first = false;
    {
        auto& registry = partFileRegistry();
        std::lock_guard lock(registry.mutex);
        if (registry.sweptFolders.size() >= kRememberedSweptFolders)
            registry.sweptFolders.clear();
        first = registry.sweptFolders.insert(folder_).second;
    }
    // Leftovers can only come from processes that have ended, so one sweep per folder and
    // process finds them all (and a folder with many downloads is not scanned for each).
    if (!first) {
        done();
        return;
    }
    sweep(files, std::move(done));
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
        logAt(kPartFileSite, spdlog::level::info, "[fs] Removing the leftover temporary file {}",
              path);
        files.remove(path, [remaining, finish](bool) {
            if (--*remaining == 0)
                (*finish)();
        });
    }
}

void PartFile::commit(FilesystemModule& files, ResultCallback done) {
    auto self = shared_from_this();
    FilesystemModule* module = &files;
    files.rename(path_, target_, [self, module, done = std::move(done)](bool renamed) mutable {
        if (renamed) {
            if (done)
                done(true);
            return;
        }
        module->remove(self->path_, [done = std::move(done)](bool) {
            if (done)
                done(false);
        });
    });
}

void PartFile::discard(FilesystemModule& files, ResultCallback done) {
    // The name stays reserved until the removal has answered.
    files.remove(path_, [self = shared_from_this(), done = std::move(done)](bool removed) {
        if (done)
            done(removed);
    });
}

}  // namespace velmora
