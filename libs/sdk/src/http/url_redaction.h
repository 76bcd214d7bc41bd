#pragma once
#include <string>
#include <string_view>

namespace velmora {

// `text` with the values of the query parameters that carry a session or link id ("s=" and
// "link=", after '?' or '&') replaced by "[redacted]". Used on every log line that can hold a
// URL, libcurl's own verbose output included.
std::string redactUrl(std::string_view text);

}  // namespace velmora
