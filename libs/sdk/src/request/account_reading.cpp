/*
 * Helpers that turn flatbuffer response fields into SDK records and byte copies, and build the
 * session text. A null input gives an empty result in each helper.
 */
#include "request/account_reading.h"

#include "PermissionMessage_generated.h"
#include "crypto/cryptopp_base64.h"
#include "database/mutable_permission_info_data.h"

namespace velmora {

std::shared_ptr<SharedList<PermissionInfoData>> readPermissions(const PermissionVector* vector) {
    auto list = std::make_shared<SharedList<PermissionInfoData>>();
    if (vector == nullptr) return list;
    // Records are appended in the vector's order, one shared MutablePermissionInfoData each.
    for (const auto* message : *vector) {
        auto record = std::make_shared<MutablePermissionInfoData>();
        record->setId(message->handle());
        if (message->name() != nullptr) record->setName(message->name()->string_view());
        record->setCtime(message->creationTime());
        record->setAccessLevel(message->accessLevel());
        list->push_back(std::move(record));
    }
    return list;
}

std::vector<std::uint8_t> keySlotCopy(const MutableActionData& action, int slot) {
    const auto* bytes = action.getKeyMaterial(slot);
    // A copy, so later changes to the action's slot do not reach the caller.
    return bytes != nullptr ? *bytes : std::vector<std::uint8_t>();
}

std::vector<std::uint8_t> bytesOf(const flatbuffers::Vector<std::uint8_t>* vector) {
    if (vector == nullptr) return {};
    return std::vector<std::uint8_t>(vector->begin(), vector->end());
}

std::string sessionText(const std::string& session, const std::vector<std::uint8_t>& masterKey) {
    // The key text is appended with no separator. For a 32-byte key, 256 bits at 6 bits per
    // character round up to 43 characters, the length kSessionKeyTextLength cuts off again.
    return session + CryptoppBase64().encodeUrlSafeText(masterKey.data(), masterKey.size());
}

}  // namespace velmora
