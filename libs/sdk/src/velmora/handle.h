#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Text form of a 64-bit node, account or user id: the URL-safe Base64 (no padding) of the id's
// first 6 bytes in memory order, that is its low 48 bits, least significant byte first. Always
// 8 characters; id 0 gives "AAAAAAAA".
std::string idHandle(std::uint64_t id);

// The same text, but empty for id 0: the form of node, parent, account and permission handles,
// where 0 means "none".
std::string idHandleOrEmpty(std::uint64_t id);

// URL-safe Base64 of all 8 bytes of the id in memory order, 11 characters: the form of session
// handles.
std::string fullIdHandle(std::uint64_t id);

// Writes the URL-safe Base64 decoding of `handle` (at most 8 bytes) over `id` from its least
// significant byte; the bytes beyond the decoded ones keep their value. Returns the new id.
std::uint64_t overwriteIdFromHandle(std::uint64_t id, std::string_view handle);

}  // namespace velmora
