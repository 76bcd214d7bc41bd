#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// The cache file of a session: the data folder, "/" unless the folder is empty or already ends
// in "/" or "\", then "cloud-v27-" and the first 8 characters of the session identifier (all of
// it when shorter). The identifier comes from the server, so it never picks the folder: every
// character other than an ASCII letter, a digit, "-" or "_" is written as "%" and two upper-case
// hex digits. The same identifier always gives the same name.
std::string cloudCacheFileName(std::string_view dataFolder, std::string_view sessionId);

// The start of every cache file name of `dataFolder`: the name above for an empty identifier.
std::string cloudCacheFilePrefix(std::string_view dataFolder);

// The name a session uses where the name above belongs to another account or another link:
// that name, "-" and 16 lower-case hex digits of the SHA-256 of the whole session identifier.
// The same identifier always gives the same name, and the identifier cannot be read from it.
std::string cloudCacheFileOwnName(std::string_view dataFolder, std::string_view sessionId);

// The only name of a private link session's cache file (a folder-link download's): as the own
// name, with 16 random hex digits in place of the digest, so that no other session ever shares
// it (every download of one link in every process has a file of its own, and none is the name
// a session the host opens on the link uses). A new name at each call.
std::string cloudCachePrivateFileName(std::string_view dataFolder, std::string_view sessionId);

// The mark of a link session's cache file (its link told apart from every other one, where all
// of them have account id 0): the first 31 bits of the SHA-256 of the link identifier, never 0.
std::int64_t linkCacheFileMark(std::string_view linkId);

}  // namespace velmora
