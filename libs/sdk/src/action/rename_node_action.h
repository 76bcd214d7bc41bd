#pragma once
#include "action/cloud_node_action.h"

namespace velmora {

// RENAME_NODE (16): gives node id 2 the name text 5; the node keeps its extra number (a record's
// status, a contact's user). A renamed copy is encrypted and sent, and becomes the node; the cache
// takes the new name from the answer. Error kNotFound for an unknown node, kForbidden for a root,
// kCryptographicError for a node whose attributes never decrypted (it would go out under a
// placeholder name) or that cannot be encrypted.
class RenameNodeAction final : public CloudNodeAction {
public:
    RenameNodeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
