#include "action/utils_action.h"

#include "api/api_manager.h"
#include "request/destroy_request.h"
#include "request/log_event_request.h"

namespace velmora {

UtilityAction::UtilityAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener,
                             ActionType type)
    : ActionProcessor(manager, taskManager, listener),
      ActionRequestListener(this),
      type_(static_cast<std::int32_t>(type)) {}

void UtilityAction::fail(const Action& action, Error error) {
    action->setError(error);
    notifyProcessed(action);
    notifyFinish(action);
}

DestroyAction::DestroyAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
    : UtilityAction(manager, taskManager, listener, ActionType::DESTROY) {}

void DestroyAction::process(const Action& action) {
    notifyProcessed(action);
    getManager()->sendLocalRequest(std::make_shared<DestroyRequest>(action), this);
}

LogEventAction::LogEventAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
    : UtilityAction(manager, taskManager, listener, ActionType::LOG_EVENT) {}

bool LogEventAction::checkParameters(const Action& action) {
    return action->getNumber1() >= 4000 && action->getNumber1() <= 8999;
}

void LogEventAction::process(const Action& action) {
    notifyProcessed(action);
    getManager()->sendRequest(std::make_shared<LogEventRequest>(action), this);
}

}  // namespace velmora
