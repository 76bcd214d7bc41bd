#pragma once
#include <functional>
#include <memory>

#include "velmora/shared_ownership.h"

namespace velmora {

class EventData;

// Receives server and SDK events, on the listener's task manager. The base calls the optional
// callback and does nothing when it is empty.
class EventListener : public SharedOwnership {
public:
    using Callback = std::function<void(std::shared_ptr<EventData>)>;

    EventListener() = default;
    explicit EventListener(Callback onEvent) : onEvent_(std::move(onEvent)) {}
    ~EventListener() override = default;

    virtual void onEvent(std::shared_ptr<EventData> event) {
        if (onEvent_) {
            onEvent_(std::move(event));
        }
    }

private:
    Callback onEvent_;
};

}  // namespace velmora
