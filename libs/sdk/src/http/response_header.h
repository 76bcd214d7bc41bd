#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// Rules for one response header line as the transport receives it, line end included.

enum class HeaderLineKind {
    kEnd,         // exactly "\r\n": the header block is over
    kShort,       // any other line under 6 bytes: not processed
    kStatusLine,  // starts with "HTTP/": a new response begins
    kField,       // anything else
};

HeaderLineKind classifyHeaderLine(std::string_view line);

// A field line without its 2-byte line end, lower-cased whole and split at the first ": ";
// nothing when the line holds no ": ".
std::optional<std::pair<std::string, std::string>> parseHeaderField(std::string_view line);

// The value of "velmora-original-content-length": a decimal number that fits 32 bits signed,
// or -1 for anything else.
std::int32_t parseOriginalContentLength(std::string_view value);

// The value of Content-Length: a decimal number, or 0 for anything else.
std::uint64_t parseContentLength(std::string_view value);

}  // namespace velmora
