/*
 * Carries every action through the start, progress, error, processed and finish notifications.
 * Each notify call logs where needed and posts a deliver method onto the task manager's loop,
 * wrapped by guard_; with no listener, nothing is posted. The deliver methods check the action's
 * processed and finished flags, log and drop a notification that arrives out of order, and set
 * those flags themselves. As a result an action is marked processed at most once, and finished
 * only after being processed. start and checkSession end a run early with kWrongParameters or
 * kForbidden.
 */
#include "action/action_processor.h"

#include <utility>

#include "api/api_manager.h"
#include "loop/loop.h"
#include "velmora/action_listener.h"
#include "velmora/action_type.h"
#include "velmora/log_site.h"

namespace velmora {

ActionProcessor::ActionProcessor(ApiManager* manager, TaskManager* taskManager,
                                 ActionListener* listener)
    : manager_(manager), listener_(listener), taskManager_(taskManager) {}

ActionProcessor::~ActionProcessor() = default;

// Start is always posted first. After that it either returns true for the caller to go on, or
// posts processed, stores the error and posts finish, then returns false.
bool ActionProcessor::start(const Action& action) {
    notifyStart(action);
    if (checkParameters(action)) {
        return true;
    }
    notifyProcessed(action);
    action->setError(Error(kWrongParameters));
    notifyFinish(action);
    return false;
}

// The check passes when this action needs no session or the ApiManager's session is non-empty;
// otherwise the action ends with kForbidden, in the same order start uses.
bool ActionProcessor::checkSession(const Action& action) {
    if (!requiresSession(action) || !manager_->getSession().empty()) {
        return true;
    }
    notifyProcessed(action);
    action->setError(Error(kForbidden));
    notifyFinish(action);
    return false;
}

void ActionProcessor::notifyStart(const Action& action) {
    logAt("velmora::ActionProcessor::notifyStart", spdlog::level::info,
          "[action][{}]{}: Action start", action->getId(), action->getTypeName());
    post(action, &ActionProcessor::deliverStart);
}

void ActionProcessor::notifyProgress(const Action& action) {
    post(action, &ActionProcessor::deliverProgress);
}

void ActionProcessor::notifyError(const Action& action) {
    post(action, &ActionProcessor::deliverError);
}

void ActionProcessor::notifyProcessed(const Action& action) {
    post(action, &ActionProcessor::deliverProcessed);
}

void ActionProcessor::notifyFinish(const Action& action) {
    logFinish(action);
    post(action, &ActionProcessor::deliverFinish);
}

// Ends an action from outside its normal run. Without a listener it only stores the error and
// logs. With one, deliverAbandoned runs on the loop and supplies a missing processed before the
// finish.
void ActionProcessor::finishAbandoned(const Action& action, Error error) {
    if (listener_ == nullptr) {
        action->setError(error);
        logFinish(action);
        return;
    }
    Loop::runOnLoop(taskManager_,
                    guard_.wrap([this, action, error] { deliverAbandoned(action, error); }));
}

// The lambda captures the action and the member pointer by value, so the posted call still has
// them after post returns.
void ActionProcessor::post(const Action& action, Delivery delivery) {
    if (listener_ == nullptr) {
        return;
    }
    Loop::runOnLoop(taskManager_,
                    guard_.wrap([this, action, delivery] { (this->*delivery)(action); }));
}

void ActionProcessor::deliverStart(const Action& action) {
    if (action->isFinished()) {
        refuse("velmora::ActionProcessor::deliverStart", action, "Action finished during startup");
        return;
    }
    listener_->onActionStart(action);
}

void ActionProcessor::deliverProgress(const Action& action) {
    if (action->isFinished()) {
        refuse("velmora::ActionProcessor::deliverProgress", action,
               "Action finished during execution");
        return;
    }
    listener_->onActionProgress(action);
}

void ActionProcessor::deliverError(const Action& action) {
    if (action->isFinished()) {
        refuse("velmora::ActionProcessor::deliverError", action,
               "Action finished during execution");
        return;
    }
    listener_->onActionError(action);
}

// The two checks keep setProcessed to one call, made before setFinished.
void ActionProcessor::deliverProcessed(const Action& action) {
    if (action->isProcessed()) {
        refuse("velmora::ActionProcessor::deliverProcessed", action,
               "Action processed multiple times");
        return;
    }
    if (action->isFinished()) {
        refuse("velmora::ActionProcessor::deliverProcessed", action,
               "Action finished during processing");
        return;
    }
    action->setProcessed();
    listener_->onActionProcessed(action);
}

// Both flags are checked, so a second finish is dropped, as is a finish posted before processed
// was delivered.
void ActionProcessor::deliverFinish(const Action& action) {
    if (action->isFinished()) {
        refuse("velmora::ActionProcessor::deliverFinish", action,
               "Action finished before completion");
        return;
    }
    if (!action->isProcessed()) {
        refuse("velmora::ActionProcessor::deliverFinish", action,
               "Action finished without being processed");
        return;
    }
    action->setFinished();
    // The backup scheduler learns of the end of the runs it started before anyone else does.
    if (action->getType() == static_cast<std::int32_t>(ActionType::BACKUP) &&
        action->getListener() != nullptr) {
        action->getListener()->onActionFinish(action);
    }
    listener_->onActionFinish(action);
}

void ActionProcessor::refuse(const char* operation, const Action& action, const char* why) {
    logAt(operation, spdlog::level::warn, "[action][{}]{}: {}", action->getId(),
          action->getTypeName(), why);
}

// An action that is already finished is dropped here without the warning refuse would log.
// Processed is delivered first if missing, so deliverFinish's check passes. The error is stored
// after that and before the finish.
void ActionProcessor::deliverAbandoned(const Action& action, Error error) {
    if (action->isFinished()) {
        return;
    }
    if (!action->isProcessed()) {
        deliverProcessed(action);
    }
    action->setError(error);
    logFinish(action);
    deliverFinish(action);
}

// Success is logged at info, while failures are logged only at debug, with their code and name.
void ActionProcessor::logFinish(const Action& action) const {
    const Error error = action->getError();
    if (error.isSuccess()) {
        logAt("velmora::ActionProcessor::logFinish", spdlog::level::info,
              "[action][{}]{}: Action finished OK", action->getId(), action->getTypeName());
    } else {
        logAt("velmora::ActionProcessor::logFinish", spdlog::level::debug,
              "[action][{}]{}: Action finished with error {} ({})", action->getId(),
              action->getTypeName(), error.getCode(), error.getName());
    }
}

}  // namespace velmora
