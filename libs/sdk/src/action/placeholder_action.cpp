/*
 * Stands in for processors whose operation is not carried out. Every action passes the parameter
 * check and then ends at once with kUnknownError, while the session rule given to the constructor
 * still decides requiresSession.
 */
#include "action/placeholder_action.h"

#include "velmora/log_site.h"

namespace velmora {

PlaceholderAction::PlaceholderAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener, ActionType type, SessionRule session)
    : ActionProcessor(manager, taskManager, listener),
      type_(static_cast<std::int32_t>(type)),
      session_(session) {}

void PlaceholderAction::process(const Action& action) {
    logAt("velmora::PlaceholderAction::process", spdlog::level::err,
          "[action][{}]{}: Operation not available in this build", action->getId(),
          action->getTypeName());
    // The action is reported processed first; the error is set after that, so the finish notice
    // carries it.
    notifyProcessed(action);
    action->setError(Error(kUnknownError));
    notifyFinish(action);
}

bool PlaceholderAction::checkParameters(const Action& /*action*/) {
    return true;
}

bool PlaceholderAction::requiresSession(const Action& /*action*/) {
    return session_ == SessionRule::kRequired;
}

}  // namespace velmora
