#pragma once
#include <memory>

#include "api/api_client.h"
#include "api/api_manager.h"

namespace velmora {

class LibuvLoop;
class VelmoraSettings;

// The API client that holds the API manager in the same process.
class DirectApiClient final : public ApiClient {
public:
    // Builds the API manager (its modules and loops) with the SDK loop, the dispatcher and the
    // settings, which it copies; none is owned.
    DirectApiClient(LibuvLoop* sdkLoop, CallbackDispatcher* dispatcher,
                    const VelmoraSettings* settings);

    // Nothing to do: the manager is ready once constructed.
    void initialize() override {}
    void executeAction(std::shared_ptr<MutableActionData> action) override;

    ApiManager& getApiManager() { return apiManager_; }

private:
    ApiManager apiManager_;
};

}  // namespace velmora
