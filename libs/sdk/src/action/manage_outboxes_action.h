#pragma once
#include "action/contact_node_action.h"

namespace velmora {

// MANAGE_OUTBOXES (97): with text 7 an inbox link (".../inbox/" + 22-character handle, then nothing
// or "#" and the key), adds an outbox named text 5 under contact node id 2 (Error kAlreadyExists,
// with the existing outbox as the node, when the contact already has one for that link; Error
// kUnknownError for a link of another form); without text 7, renames outbox node id 2 to text 5, or
// without text 5 removes it.
class ManageOutboxesAction final : public ContactNodeAction {
public:
    ManageOutboxesAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;

private:
    void addOutbox(const Action& action, std::shared_ptr<MutableNodeData> contact);
    void changeOutbox(const Action& action, std::shared_ptr<MutableNodeData> outbox);
};

}  // namespace velmora
