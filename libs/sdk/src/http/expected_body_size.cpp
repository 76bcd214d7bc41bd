/*
 * Picks the size to store a response body in at once: the service's decoded-size figure when it is
 * above zero, else the parsed content-length header, capped by the response limit when one is set.
 */
#include "http/expected_body_size.h"

#include <algorithm>
#include <limits>

#include "http/response_header.h"

namespace velmora {

std::size_t expectedBodySize(std::int64_t originalContentLength,
                             const std::map<std::string, std::string>& headers,
                             std::uint64_t maxResponseSize) {
    std::uint64_t expected = 0;
    if (originalContentLength > 0) {
        expected = static_cast<std::uint64_t>(originalContentLength);
    } else if (auto length = headers.find("content-length"); length != headers.end()) {
        expected = parseContentLength(length->second);
    }
    if (maxResponseSize != 0) {
        expected = std::min(expected, maxResponseSize);
    }
    // This can only happen where size_t is narrower than 64 bits; a figure that large then counts
    // as unknown.
    if (expected > std::numeric_limits<std::size_t>::max()) {
        return 0;
    }
    return static_cast<std::size_t>(expected);
}

}  // namespace velmora
