#pragma once
#include <string>
#include <string_view>

namespace velmora {

// The cache file of a session: the data folder, "/" unless the folder is empty or already ends
// in "/" or "\", then "cloud-v27-" and the first 8 characters of the session identifier (all of
// it when shorter). The identifier comes from the server, so it never picks the folder: every
// character other than an ASCII letter, a digit, "-" or "_" is written as "%" and two upper-case
// hex digits. The same identifier always gives the same name.
std::string cloudCacheFileName(std::string_view dataFolder, std::string_view sessionId);

}  // namespace velmora
