/*
 * Adds, renames and removes contact nodes, always starting from the contacts root. A change looks
 * up the existing contact by node id 2. An add first scans the root's children for the same user
 * and creates a new contact node only when none matches.
 */
#include "action/manage_contacts_action.h"

#include "database/mutable_node_data.h"

namespace velmora {

ManageContactsAction::ManageContactsAction(ApiManager* manager, TaskManager* taskManager,
                                           ActionListener* listener)
    : ContactNodeAction(manager, taskManager, listener, ActionType::MANAGE_CONTACTS) {}

bool ManageContactsAction::checkParameters(const Action& action) {
    // Either an add (user id and name) or a change of an existing contact is accepted; when both
    // node ids are set, process takes the add path because node id 1 is non-zero.
    return (action->getNodeId1() != 0 && action->getText5() != nullptr) ||
           action->getNodeId2() != 0;
}

void ManageContactsAction::process(const Action& action) {
    withContactsRoot(action, [this, action](std::shared_ptr<MutableNodeData> root) {
        if (action->getNodeId1() == 0) {
            // Only contacts: another node of the tree is never renamed or deleted from here.
            withNodeOfType(action, kNodeContact, [this, action, root](auto contact) {
                if (action->getText5() != nullptr) {
                    rename(action, contact);
                } else {
                    remove(action, contact, root);
                }
            });
            return;
        }
        // The user id is kept in the contact's extra number as a signed value, which is the field
        // the duplicate test compares against.
        const auto user = static_cast<std::int64_t>(action->getNodeId1());
        const std::uint64_t rootId = root->getId();
        unlessChild(
            action, rootId,
            [user](const MutableNodeData& child) {
                return child.getType() == kNodeContact && child.getExtraNumber() == user;
            },
            [this, action, user, rootId] {
                auto contact = std::make_shared<MutableNodeData>();
                contact->setType(kNodeContact);
                contact->setName(action->getText5String());
                contact->setExtraNumber(user);
                add(action, rootId, std::move(contact));
            });
    });
}

}  // namespace velmora
