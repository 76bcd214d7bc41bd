/*
 * Sorts raw header lines and turns the values the transport needs into numbers. A line is first
 * passed to classifyHeaderLine; only a kField line goes on to parseHeaderField, whose value can
 * then go to one of the two length parsers.
 */
#include "http/response_header.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velmora {

HeaderLineKind classifyHeaderLine(std::string_view line) {
    // Checked before the length test, so the 2-byte blank line counts as kEnd and not kShort.
    if (line == "\r\n") {
        return HeaderLineKind::kEnd;
    }
    if (line.size() < 6) {
        return HeaderLineKind::kShort;
    }
    if (line.starts_with("HTTP/")) {
        return HeaderLineKind::kStatusLine;
    }
    return HeaderLineKind::kField;
}

std::optional<std::pair<std::string, std::string>> parseHeaderField(std::string_view line) {
    // The last two bytes are dropped whatever they are; a line under 2 bytes becomes empty.
    std::string text(line.substr(0, line.size() >= 2 ? line.size() - 2 : 0));
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The value keeps any later ": ". For example, "Content-Length: 42\r\n" gives
    // ("content-length", "42").
    size_t separator = text.find(": ");
    if (separator == std::string::npos) {
        return std::nullopt;
    }
    return std::make_pair(text.substr(0, separator), text.substr(separator + 2));
}

std::int32_t parseOriginalContentLength(std::string_view value) {
    std::int32_t number = -1;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole value must be digits: "42 " or "4x" gives -1, and so does a number past 32 bits
    // (result_out_of_range).
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
        return -1;
    }
    return number;
}

std::uint64_t parseContentLength(std::string_view value) {
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // For example, "42" gives 42; an empty value, a trailing space or a number past 64 bits gives
    // 0.
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
        return 0;
    }
    return number;
}

}  // namespace velmora
