/*
 * Reads this process's memory figures from the kernel's status text. ownStatusBytes loads
 * /proc/self/status whole into a string and passes it to procStatusBytes, which scans it line by
 * line for "<key>:" and turns the kB figure into bytes. getCurrentMemoryUsage and
 * getPeakMemoryUsage differ only in the key they ask for. Every failure along the way ends as 0: a
 * file that cannot be opened, a missing key or a malformed figure.
 */
#include "platform/process_memory.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace velmora {

namespace {

uint64_t ownStatusBytes(std::string_view key) {
    std::ifstream file("/proc/self/status");
    if (!file) {
        return 0;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return procStatusBytes(text.str(), key);
}

}  // namespace

uint64_t procStatusBytes(std::string_view statusText, std::string_view key) {
    size_t lineStart = 0;
    while (lineStart < statusText.size()) {
        size_t lineEnd = statusText.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = statusText.size();
        }
        std::string_view line = statusText.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // The key must be followed at once by a colon, so a line whose name only begins with the
        // key is skipped. The first matching line decides the result; later lines with the same
        // key are never read.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') {
            continue;
        }
        std::string_view rest = line.substr(key.size() + 1);
        size_t digits = rest.find_first_not_of(" \t");
        if (digits == std::string_view::npos) {
            return 0;
        }
        rest.remove_prefix(digits);
        uint64_t kib = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
        // The bound keeps kib * 1024 from wrapping: any figure above max/1024 gives 0 instead of a
        // small wrong number. For example, "VmRSS:\t  5120 kB" gives 5120 * 1024 = 5242880.
        if (error != std::errc() || kib > std::numeric_limits<uint64_t>::max() / 1024) {
            return 0;
        }
        std::string_view unit(end, rest.data() + rest.size() - end);
        size_t unitStart = unit.find_first_not_of(" \t");
        // Only "kB" after optional blanks is accepted; a missing unit or any other text after the
        // number gives 0.
        if (unitStart == std::string_view::npos || unit.substr(unitStart) != "kB") {
            return 0;
        }
        return kib * 1024;
    }
    return 0;
}

uint64_t getCurrentMemoryUsage() {
    return ownStatusBytes("VmRSS");
}

uint64_t getPeakMemoryUsage() {
    return ownStatusBytes("VmHWM");
}

}  // namespace velmora
