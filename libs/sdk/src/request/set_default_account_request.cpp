/*
 * Sends the account in node id 1 to become the default one, and reads only the error from the
 * answer.
 */
#include "request/set_default_account_request.h"

#include "SetDefaultAccountMessage_generated.h"
#include "SetDefaultAccountResponse_generated.h"

namespace velmora {

SetDefaultAccountRequest::SetDefaultAccountRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::SetDefaultAccount, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    SetDefaultAccountMessageBuilder message(fbb);
    // A zero node id leaves the account field unwritten, so the message carries the schema default
    // instead.
    if (getActionData()->getNodeId1() != 0) message.add_account(getActionData()->getNodeId1());
    setMessage(fbb, message.Finish().Union());
}

bool SetDefaultAccountRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<SetDefaultAccountResponse>(data);
}

}  // namespace velmora
