#pragma once
#include <string>
#include <string_view>

namespace velmora {

// A path for the end of a URL: every byte but the unreserved characters of RFC 3986 (letters,
// digits, "-", ".", "_", "~") and the "/" between segments becomes "%" and two upper-case hex
// digits. A name such as "read me.txt", "a#b.bin", "100%.txt" or a UTF-8 name then reaches the
// server as itself; a plain name is left exactly as it is.
std::string escapeUrlPath(std::string_view path);

}  // namespace velmora
