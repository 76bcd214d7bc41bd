#pragma once
#include "action/contact_node_action.h"

namespace velmora {

// MANAGE_CONTACTS (96): with node id 1, adds that user as a contact named text 5 (Error
// kAlreadyExists, with the existing contact as the node, when the user already is one); with node
// id 2, renames that contact to text 5, or without text 5 removes it.
class ManageContactsAction final : public ContactNodeAction {
public:
    ManageContactsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
