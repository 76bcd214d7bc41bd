/*
 * Builds the fixed self-test message and accepts any verified answer without reading it, so
 * success depends only on the batch and on verification.
 */
#include "request/test_request.h"

#include "TestMessage_generated.h"

namespace velmora {

TestRequest::TestRequest(std::shared_ptr<MutableActionData> actionData)
    : NetworkRequest(RequestKind::Test, std::move(actionData)) {
    flatbuffers::FlatBufferBuilder fbb;
    const auto text = fbb.CreateString(kTestString.data(), kTestString.size());
    TestMessageBuilder message(fbb);
    message.add_exampleUint8(80);
    message.add_exampleInt16(-160);
    message.add_exampleInt32(-320);
    message.add_exampleUint64(646464646464640ULL);
    message.add_exampleString(text);
    setMessage(fbb, message.Finish().Union());
}

// Nothing is read, and true marks the verified response as handled.
bool TestRequest::processFlatbuffer(const std::uint8_t*, std::size_t) { return true; }

}  // namespace velmora
