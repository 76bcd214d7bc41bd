/*
 * Decodes the hex deployment setting `updateKey` into bytes, two characters per byte, with either
 * letter case accepted. An empty or odd-length setting, or any non-hex character, yields an empty
 * vector after an error log line.
 */
#include "crypto/update_verification_key.h"

#include "config/deployment_settings.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

// Gives -1 for any character outside 0-9, a-f and A-F, which the loop treats as failure.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<std::uint8_t> updateVerificationKey() {
    constexpr const char* kWhere = "velmora::updateVerificationKey";
    const std::string& text = deploymentSettings().updateKey;
    std::vector<std::uint8_t> key;
    if (text.empty()) {
        logAt(kWhere, spdlog::level::err, "No update verification key is configured");
        return key;
    }
    // Checking for an even length before the loop keeps `text[i + 1]` in range.
    if (text.size() % 2 != 0) {
        logAt(kWhere, spdlog::level::err, "The update verification key is not hexadecimal");
        return key;
    }
    key.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            logAt(kWhere, spdlog::level::err, "The update verification key is not hexadecimal");
            // Returns a new empty vector so that bytes already decoded are dropped.
            return {};
        }
        // For example, "3F" gives 3 * 16 + 15 = 63.
        key.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return key;
}

}  // namespace velmora
