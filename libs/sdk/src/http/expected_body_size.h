#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace velmora {

// The size a response body is stored in at once, when it is known up front: the service's own
// figure of the decoded size (`originalContentLength`, -1 or 0 when it sent none), else the
// transport's "content-length" header, never more than `maxResponseSize` when that is set.
// 0 when neither is known; a figure the transport cannot parse counts as unknown. The headers
// are the response's, names in lower case.
std::size_t expectedBodySize(std::int64_t originalContentLength,
                             const std::map<std::string, std::string>& headers,
                             std::uint64_t maxResponseSize);

}  // namespace velmora
