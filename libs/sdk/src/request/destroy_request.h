#pragma once
#include <memory>

#include "request/request.h"

namespace velmora {

// Runs the API manager's reset in the execution manager's request order, without the server.
// It finishes when the reset has called back, so an action waiting for it sees the reset done.
class DestroyRequest : public Request {
public:
    explicit DestroyRequest(std::shared_ptr<MutableActionData> actionData);

    void applyResults(ApiManager& manager) override;
};

}  // namespace velmora
