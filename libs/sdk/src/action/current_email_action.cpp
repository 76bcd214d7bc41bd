/*
 * Answers CURRENT_EMAIL from the session alone: the manager's address goes into text 1 and the
 * action succeeds, with no request sent.
 */
#include "action/current_email_action.h"

#include "api/api_manager.h"

namespace velmora {

CurrentEmailAction::CurrentEmailAction(ApiManager* manager, TaskManager* taskManager,
                                       ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::CURRENT_EMAIL,
                           SessionRule::kRequired) {}

void CurrentEmailAction::process(const Action& action) {
    const std::string email = getManager()->getEmail();
    // An empty address stands for none, and the action then ends with kNotFound.
    if (email.empty()) {
        fail(action, kNotFound);
        return;
    }
    action->setText1(email);
    succeed(action);
}

}  // namespace velmora
