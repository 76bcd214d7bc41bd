/*
 * Builds the on-disk names of a session's cache files from the data folder and the server's
 * session identifier. The shared base name keeps only the identifier's first 8 characters,
 * escaped, and the own and private names extend it with 16 hex digits, taken from the identifier's
 * SHA-256 or from random bytes. The link mark comes from the same digest.
 */
#include "cloud/cache_file_name.h"

#include <cryptopp/sha.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "platform/os_random.h"

namespace velmora {

namespace {

// Two identifiers that agree in their first 8 characters get the same base name, which is why the
// own name exists.
constexpr std::size_t kSessionIdPrefix = 8;
constexpr int kCacheVersion = 27;

bool isKeptAsIs(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

std::array<std::uint8_t, 32> sessionDigest(std::string_view sessionId) {
    std::array<std::uint8_t, 32> digest{};
    CryptoPP::SHA256().CalculateDigest(digest.data(),
                                       reinterpret_cast<const CryptoPP::byte*>(sessionId.data()),
                                       sessionId.size());
    return digest;
}

constexpr std::size_t kOwnNameBytes = 8;

// The name of `sessionId`, "-" and the first 8 bytes of `bytes` in lower-case hex digits.
std::string suffixedCacheFileName(std::string_view dataFolder, std::string_view sessionId,
                                  const std::uint8_t* bytes) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    // Each of the 8 bytes gives two lower-case digits, so byte 0xA3 adds "a3" and the suffix is
    // always 16 characters.
    std::string name = cloudCacheFileName(dataFolder, sessionId) + "-";
    for (std::size_t i = 0; i < kOwnNameBytes; ++i) {
        name += kHexDigits[bytes[i] >> 4];
        name += kHexDigits[bytes[i] & 0xF];
    }
    return name;
}

}  // namespace

std::string cloudCacheFileOwnName(std::string_view dataFolder, std::string_view sessionId) {
    return suffixedCacheFileName(dataFolder, sessionId, sessionDigest(sessionId).data());
}

std::string cloudCachePrivateFileName(std::string_view dataFolder, std::string_view sessionId) {
    std::array<std::uint8_t, kOwnNameBytes> unique{};
    // If the system source fails, the identifier plus a steady-clock count is hashed instead, so
    // the name still changes between calls.
    if (!fillFromOsRandom(unique.data(), unique.size())) {
        // Without the system's source the digest of the identifier and the moment still
        // differ between downloads.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        const auto digest = sessionDigest(std::string(sessionId) + std::to_string(now));
        std::copy_n(digest.begin(), unique.size(), unique.begin());
    }
    return suffixedCacheFileName(dataFolder, sessionId, unique.data());
}

std::int64_t linkCacheFileMark(std::string_view linkId) {
    const auto digest = sessionDigest(linkId);
    std::int64_t mark = 0;
    // The first 4 digest bytes are read big-endian, then masked to 31 bits so the mark is
    // non-negative. A result of 0 becomes 1, so the negated private mark always differs from the
    // positive one.
    for (std::size_t i = 0; i < 4; ++i) {
        mark = (mark << 8) | digest[i];
    }
    mark &= 0x7FFFFFFF;
    return mark != 0 ? mark : 1;
}

std::string cloudCacheFilePrefix(std::string_view dataFolder) {
    // With an empty identifier the name ends at "cloud-v27-", which begins every cache file name
    // in the folder.
    return cloudCacheFileName(dataFolder, {});
}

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
        // The cast to unsigned keeps high bytes in range for the table, so '.' (0x2E) becomes
        // "%2E".
        const auto byte = static_cast<unsigned char>(c);
        name += '%';
        name += kHex[byte >> 4];
        name += kHex[byte & 0xF];
    }
    return name;
}

}  // namespace velmora
