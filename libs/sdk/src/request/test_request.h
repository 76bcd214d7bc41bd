#pragma once
#include <memory>
#include <string_view>

#include "request/network_request.h"

namespace velmora {

// The protocol self-test: a message whose every field holds ten times its schema default (and
// a fixed text), answered by a response of the same shape that is verified and not read. The
// test's result is the action's error, 0 unless the batch or the verification fails.
class TestRequest : public NetworkRequest {
public:
    static constexpr std::string_view kTestString = "TestString";

    explicit TestRequest(std::shared_ptr<MutableActionData> actionData);

    bool processFlatbuffer(const std::uint8_t* data, std::size_t length) override;
};

}  // namespace velmora
