/*
 * Sends a numbered log event with an optional message. Only the error code of the answer is read.
 */
#include "request/log_event_request.h"

#include "LogEventMessage_generated.h"
#include "LogEventResponse_generated.h"

namespace velmora {

LogEventRequest::LogEventRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::LogEvent, std::move(actionData)) {
    const auto& action = *getActionData();
    flatbuffers::FlatBufferBuilder fbb;
    flatbuffers::Offset<flatbuffers::String> text;
    // The string is created before the table builder starts, as FlatBuffers requires.
    if (action.getText3() != nullptr) text = fbb.CreateString(action.getText3());
    LogEventMessageBuilder message(fbb);
    // The signed number is cast as it is: -1 is sent as 4294967295.
    message.add_event(static_cast<std::uint32_t>(action.getNumber1()));
    if (!text.IsNull()) message.add_message(text);
    setMessage(fbb, message.Finish().Union());
}

bool LogEventRequest::processFlatbuffer(const std::uint8_t* data, std::size_t) {
    return processErrorOnly<LogEventResponse>(data);
}

}  // namespace velmora
