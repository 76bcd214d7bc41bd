/*
 * Keeps each watched key's raw bytes and three Base64 texts, and searches every message the
 * endpoint has recorded for any of them. watch() builds the forms once; leaks() fetches the
 * endpoint's messages again on each call, so it sees everything received up to that point.
 */
#include "support/clear_key_watch.h"

#include <algorithm>

#include "crypto/cryptopp_base64.h"

namespace velmora::test {
namespace {

ClearKeyWatch::Bytes textBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

bool contains(const ClearKeyWatch::Bytes& haystack, const ClearKeyWatch::Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

}  // namespace

bool ClearKeyWatch::watch(const std::string& name, const Bytes& key) {
    // A 16-byte key gives a 24-character standard text ending in "==" and a 22-character unpadded
    // one.
    if (key.size() < 16) return false;
    CryptoppBase64 base64;
    const std::string standard = base64.encodeText(key.data(), key.size());
    const std::string urlSafe = base64.encodeUrlSafeText(key.data(), key.size());
    std::string unpadded = standard;
    // Only the standard text is stripped; the URL-safe text is kept as the encoder returns it.
    unpadded.erase(std::remove(unpadded.begin(), unpadded.end(), '='), unpadded.end());
    keys_.emplace_back(name, std::vector<Bytes>{key, textBytes(standard), textBytes(unpadded),
                                                textBytes(urlSafe)});
    return true;
}

std::vector<std::string> ClearKeyWatch::leaks() const {
    std::vector<std::string> found;
    const auto messages = endpoint_.messages();
    // Stores the size of this call's snapshot, so searched() reports what was searched even if
    // more messages arrive later.
    searched_ = messages.size();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        for (const auto& [name, forms] : keys_) {
            const bool held = std::any_of(forms.begin(), forms.end(), [&](const Bytes& form) {
                return !form.empty() && contains(messages[i].bytes, form);
            });
            if (held) {
                found.push_back(messages[i].identifier + " #" + std::to_string(i) + " holds the " +
                                name);
            }
        }
    }
    return found;
}

}  // namespace velmora::test
