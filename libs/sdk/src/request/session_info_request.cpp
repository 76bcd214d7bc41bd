/*
 * Sends an empty session-info message and reads the answer into the action. The asking session's
 * id is stored as URL-safe Base64 text in node id 2, and the listed sessions are split into active
 * and inactive lists.
 */
#include "request/session_info_request.h"

#include "SessionInfoMessage_generated.h"
#include "SessionInfoResponse_generated.h"
#include "crypto/cryptopp_base64.h"
#include "database/mutable_session_info_data.h"

namespace velmora {

SessionInfoRequest::SessionInfoRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::SessionInfo, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    setMessage(fbb, SessionInfoMessageBuilder(fbb).Finish().Union());
}

bool SessionInfoRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<SessionInfoResponse>(data);
    // After a server error, neither the session id nor the lists are touched.
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    auto& action = *getActionData();
    std::uint8_t current[8];
    const std::uint64_t currentId = response->currentId();
    // The id is laid out least significant byte first, whatever the host's byte order; for example
    // 0x0102 gives bytes 02 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) current[i] = static_cast<std::uint8_t>(currentId >> (8 * i));
    // Eight bytes are 64 bits, which take 11 six-bit characters.
    action.setNodeId2Text(CryptoppBase64().encodeUrlSafeText(current, sizeof current));
    auto active = std::make_shared<SharedList<SessionInfoData>>();
    auto inactive = std::make_shared<SharedList<SessionInfoData>>();
    // An absent session vector still stores two empty, non-null lists.
    if (response->sessions() != nullptr) {
        for (const auto* message : *response->sessions()) {
            auto record = std::make_shared<MutableSessionInfoData>();
            record->setId(message->id());
            record->setCtime(message->creationTime());
            record->setLtime(message->lastTime());
            // IP and user agent are copied only when present; otherwise the record keeps its
            // defaults.
            if (message->ip() != nullptr) record->setIp(message->ip()->string_view());
            if (message->userAgent() != nullptr) record->setUserAgent(message->userAgent()->string_view());
            record->setActive(message->active());
            (message->active() ? active : inactive)->push_back(std::move(record));
        }
    }
    action.setActiveSessions(std::move(active));
    action.setInactiveSessions(std::move(inactive));
    return true;
}

}  // namespace velmora
