#pragma once
#include <memory>

#include "action/action_processor.h"
#include "action/action_request_listener.h"
#include "action/placeholder_action.h"

namespace velmora {

// The utility operations: small actions that need no session. Each follows the common protocol
// (start, checkParameters, process, then exactly one processed and one finish); the ones that
// send a request finish when it does, with the Error the request stored.
// Threads: the SDK loop.

// A processor of one fixed type that needs no session; the base of the utility actions.
class UtilityAction : public ActionProcessor, public ActionRequestListener {
public:
    UtilityAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener, ActionType type);

    std::int32_t getType() const override { return type_; }
    const char* getName() const override { return actionTypeName(type_); }
    bool requiresSession(const Action&) override { return false; }

protected:
    // Stores `error`, then reports processed and finish.
    void fail(const Action& action, Error error);

private:
    const std::int32_t type_;
};

// DESTROY (87): resets the API manager's session state through the execution manager's order of
// requests, before the facade goes away. Always succeeds.
class DestroyAction final : public UtilityAction {
public:
    DestroyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action&) override { return true; }
};

// LOG_EVENT (23): sends event number 1 (4000 to 8999) with the text 3 to the service.
class LogEventAction final : public UtilityAction {
public:
    LogEventAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

// The operations below stand in for their types until the API manager offers what they need
// (its file system, proxy settings, proxy test and plain download); see PlaceholderAction.

class TestProxyAction final : public PlaceholderAction, public ActionRequestListener {
public:
    TestProxyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::TEST_PROXY,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class SetProxyAction final : public PlaceholderAction, public ActionRequestListener {
public:
    SetProxyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::SET_PROXY,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class CrashReportAction final : public PlaceholderAction, public ActionRequestListener {
public:
    CrashReportAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CRASH_REPORT,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class UpdateAction final : public PlaceholderAction, public ActionRequestListener {
public:
    UpdateAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::UPDATE,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

}  // namespace velmora
