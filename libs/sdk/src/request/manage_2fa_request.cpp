/*
 * Sends a two-factor operation with an optional code and, when operation 1 succeeds, stores the
 * answer's URL in text 3.
 */
#include "request/manage_2fa_request.h"

#include "Manage2faMessage_generated.h"
#include "Manage2faResponse_generated.h"

namespace velmora {

Manage2faRequest::Manage2faRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::Manage2fa, std::move(actionData)) {
    const auto& action = *getActionData();
    // Only number 1's low byte travels, and 0 leaves the operation out.
    const auto operation = static_cast<std::uint8_t>(action.getNumber1());
    flatbuffers::FlatBufferBuilder fbb;
    Manage2faMessageBuilder message(fbb);
    if (operation != 0) message.add_operation(operation);
    // A code of -1 means none was given, so it is left out.
    if ((operation == 2 || operation == 3) && action.getNumber3() != -1) message.add_code(action.getNumber3());
    setMessage(fbb, message.Finish().Union());
}

bool Manage2faRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    const auto* response = responseRoot<Manage2faResponse>(data);
    auto& action = *getActionData();
    if (response->error() != kSuccess) {
        storeError(response->error());
        return true;
    }
    // The URL is kept only for operation 1, and only when the answer carries one.
    if (action.getNumber1() == 1 && response->url() != nullptr) action.setText3(response->url()->string_view());
    return true;
}

}  // namespace velmora
