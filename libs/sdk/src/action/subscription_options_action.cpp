/*
 * One action type that sends one of two requests, chosen by number 1, which also decides whether a
 * session is needed.
 */
#include "action/subscription_options_action.h"

#include "request/set_subscription_request.h"
#include "request/subscription_options_request.h"

namespace velmora {

// kRequired is the default here; `requiresSession` overrides it for each action.
SubscriptionOptionsAction::SubscriptionOptionsAction(ApiManager* manager, TaskManager* taskManager,
                                                     ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::SUBSCRIPTION_OPTIONS,
                           SessionRule::kRequired) {}

// Number 1 = 0 only lists the options, so it can run before a login.
bool SubscriptionOptionsAction::requiresSession(const Action& action) {
    return action->getNumber1() != 0;
}

std::shared_ptr<NetworkRequest> SubscriptionOptionsAction::makeRequest(const Action& action) {
    // This test must stay the same as the one in `requiresSession`, or a request could run without
    // the session it needs.
    if (action->getNumber1() == 0)
        return std::make_shared<SubscriptionOptionsRequest>(action);
    return std::make_shared<SetSubscriptionRequest>(action);
}

}  // namespace velmora
