#pragma once
#include <memory>

#include "loop/module.h"

namespace velmora {

class CallbackDispatcher;
class MutableActionData;

// How the facade reaches the API manager. The client is a module whose task manager is the
// SDK loop: the facade posts each execution there (runOrPost) and returns at once.
//
// Threads: initialize() on the facade's thread; executeAction() on the SDK loop.
class ApiClient : public Module {
public:
    // Neither is owned; both outlive the client.
    ApiClient(TaskManager* sdkLoop, CallbackDispatcher* dispatcher)
        : Module(sdkLoop), dispatcher_(dispatcher) {}
    ~ApiClient() override = default;

    virtual void initialize() = 0;
    // Numbers the action and queues it for execution.
    virtual void executeAction(std::shared_ptr<MutableActionData> action) = 0;

    CallbackDispatcher* getDispatcher() const { return dispatcher_; }

private:
    CallbackDispatcher* const dispatcher_;
};

}  // namespace velmora
