#include "cloud/cache_file_name.h"

namespace velmora {

namespace {

constexpr std::size_t kSessionIdPrefix = 8;
constexpr int kCacheVersion = 27;

bool isKeptAsIs(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

std::string cloudCacheFileName(std::string_view dataFolder, std::string_view sessionId) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name(dataFolder);
    if (!name.empty() && name.back() != '/' && name.back() != '\\') {
        name += '/';
    }
    name += "cloud-v" + std::to_string(kCacheVersion) + "-";
    for (char c : sessionId.substr(0, kSessionIdPrefix)) {
        if (isKeptAsIs(c)) {
            name += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        name += '%';
        name += kHex[byte >> 4];
        name += kHex[byte & 0xF];
    }
    return name;
}

}  // namespace velmora
