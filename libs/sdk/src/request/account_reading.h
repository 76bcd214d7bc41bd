#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "velmora/mutable_action_data.h"

namespace velmora {

struct PermissionMessage;
class PermissionInfoData;

// Readings that several account, session and sharing responses share.
using PermissionVector = flatbuffers::Vector<flatbuffers::Offset<PermissionMessage>>;

// One shared record per element, in order: the id (and its handle text, empty for 0), the name
// when present, the creation time and the access level. An absent vector gives an empty list.
std::shared_ptr<SharedList<PermissionInfoData>> readPermissions(const PermissionVector* vector);

// A copy of a key material slot of the action; empty when unset.
std::vector<std::uint8_t> keySlotCopy(const MutableActionData& action, int slot);

// A copy of a byte field; empty when absent.
std::vector<std::uint8_t> bytesOf(const flatbuffers::Vector<std::uint8_t>* vector);

// The session text of a session: the server's session string followed by the master key as
// URL-safe Base64 without padding (43 characters for a 32-byte key).
std::string sessionText(const std::string& session, const std::vector<std::uint8_t>& masterKey);

// The length of the master key's part at the end of a session text.
inline constexpr std::size_t kSessionKeyTextLength = 43;

}  // namespace velmora

namespace velmora {

// A byte field for a message: always written (empty when the slot is unset).
inline flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> alwaysVector(
    flatbuffers::FlatBufferBuilder& fbb, const std::vector<std::uint8_t>* bytes) {
    return bytes != nullptr ? fbb.CreateVector(*bytes) : fbb.CreateVector(std::vector<std::uint8_t>());
}

// A byte field for a message: written only when the slot is set (0 is "leave out").
inline flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> optionalVector(
    flatbuffers::FlatBufferBuilder& fbb, const std::vector<std::uint8_t>* bytes) {
    return bytes != nullptr ? fbb.CreateVector(*bytes) : 0;
}

}  // namespace velmora
