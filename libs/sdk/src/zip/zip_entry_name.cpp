/*
 * Turns a requested entry name into the name it is stored under, or refuses it. Bytes that are not
 * valid UTF-8 are escaped first, then backslashes become slashes, and only then are the checks
 * run. So the length limit applies to the escaped form, which can be up to three times longer, and
 * a "\..\" part is caught as "..".
 */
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

// Checks each "/"-separated part for being exactly "..". The loop also runs at start == size, so a
// final empty part is tried too. For example, "a/../b" gives the parts "a", ".." and "b" and
// returns true, while "a..b" returns false.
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

// The length of the valid UTF-8 sequence at the start of `text` (RFC 3629: shortest form, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text) {
    // Precondition: `text` is non-empty, because byte(0) is read unchecked.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF fall to the else branch. 0xC0 and 0xC1 could only
    // start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed second-byte range refuses overlong, surrogate and too-high forms. For
        // example, E0 80 80 fails because the second byte must be at least 0xA0, ED A0 80 fails as
        // a surrogate, and F4 90 80 80 fails as above U+10FFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size check comes first, so byte(1) is never read past the end of a truncated sequence.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string validUtf8(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = utf8SequenceLength(text);
        // Only one bad byte is consumed, so the next byte is tried afresh. For example, E2 28
        // becomes "%E2(".
        if (length == 0) {
            const auto value = static_cast<unsigned char>(text.front());
            out += '%';
            out += kHex[value >> 4];
            out += kHex[value & 0x0F];
            length = 1;
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace

std::optional<std::string> zipEntryName(std::string_view name) {
    std::string stored = validUtf8(name);
    std::replace(stored.begin(), stored.end(), '\\', '/');
    if (stored.empty() || stored.size() > kLongestName || stored.front() == '/' || startsWithDrive(stored) ||
        stored.find('\0') != std::string::npos || hasParentPart(stored)) {
        return std::nullopt;
    }
    return stored;
}

}  // namespace velmora
