/*
 * Adds a contact: the action needs text 1 and a session, and its request is built from the action
 * after the address is lower-cased.
 */
#include "action/add_contact_action.h"

#include "request/add_contact_request.h"

namespace velmora {

AddContactAction::AddContactAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
    : AccountRequestAction(manager, taskManager, listener, ActionType::ADD_CONTACT,
                           SessionRule::kRequired) {}

bool AddContactAction::checkParameters(const Action& action) {
    // Only a null text 1 is refused here.
    return action->getText1() != nullptr;
}

std::shared_ptr<NetworkRequest> AddContactAction::makeRequest(const Action& action) {
    lowerText1(*action);
    return std::make_shared<AddContactRequest>(action);
}

}  // namespace velmora
