#pragma once

#include "action/action_request_listener.h"
#include "action/placeholder_action.h"

namespace velmora {

// Processors of the update installer and the utility operations (crash report, destroy, log
// event, proxy). Each stands in for its type until its operation is built (see
// PlaceholderAction), with the name, session rule and bases of the class that replaces it.

class LogEventAction final : public PlaceholderAction, public ActionRequestListener {
public:
    LogEventAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::LOG_EVENT,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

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

class DestroyAction final : public PlaceholderAction, public ActionRequestListener {
public:
    DestroyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::DESTROY,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

}  // namespace velmora
