#pragma once
#include <memory>

#include "request/request.h"

namespace velmora {

// Runs the API manager's logout in the execution manager's request order, without the server.
// It finishes when the logout has called back, so an action waiting for it sees the logout done.
class OfflineLogoutRequest : public Request {
public:
    explicit OfflineLogoutRequest(std::shared_ptr<MutableActionData> actionData);

    void applyResults(ApiManager& manager) override;
};

}  // namespace velmora
