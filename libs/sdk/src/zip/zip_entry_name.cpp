#include "zip/zip_entry_name.h"

#include <algorithm>

namespace velmora {

namespace {

// The name length fields of the records are 16 bits wide.
constexpr std::size_t kLongestName = 0xFFFF;

bool startsWithDrive(const std::string& name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool hasParentPart(const std::string& name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<std::string> zipEntryName(std::string_view name) {
    std::string stored(name);
    std::replace(stored.begin(), stored.end(), '\\', '/');
    if (stored.empty() || stored.size() > kLongestName || stored.front() == '/' || startsWithDrive(stored) ||
        stored.find('\0') != std::string::npos || hasParentPart(stored)) {
        return std::nullopt;
    }
    return stored;
}

}  // namespace velmora
