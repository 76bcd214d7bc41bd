#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "api/api_manager.h"
#include "velmora/event_data.h"

namespace velmora::test {

// Records what requests and the channel ask of the API manager; completions run when the test
// says so, as the real manager calls back later on its loop.
class FakeApiManager : public ApiManager {
public:
    FakeApiManager() : ApiManager(nullptr, nullptr, nullptr) {}

    void reset(std::function<void()> done) override { resets.push_back(std::move(done)); }
    void logout(std::function<void()> done) override { logouts.push_back(std::move(done)); }
    void onEvent(std::shared_ptr<EventData> event) override { events.push_back(std::move(event)); }

    std::vector<std::function<void()>> resets;
    std::vector<std::function<void()>> logouts;
    std::vector<std::shared_ptr<EventData>> events;
};

}  // namespace velmora::test
