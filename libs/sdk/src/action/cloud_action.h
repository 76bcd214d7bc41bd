#pragma once

#include "action/action_request_listener.h"
#include "action/placeholder_action.h"
// The node and secret folder actions, one class per file.
#include "action/add_nodes_action.h"
#include "action/copy_node_action.h"
#include "action/delete_node_action.h"
#include "action/get_children_action.h"
#include "action/get_node_action.h"
#include "action/get_node_tree_action.h"
#include "action/get_nodes_action.h"
#include "action/get_path_action.h"
#include "action/get_root_action.h"
#include "action/manage_secrets_action.h"
#include "action/move_node_action.h"
#include "action/rename_node_action.h"

namespace velmora {

// Processors of share links. Each stands in for its type until its operation is built (see
// PlaceholderAction), with the name, session rule and bases of the class that replaces it.

class CreateLinkAction final : public PlaceholderAction, public ActionRequestListener {
public:
    CreateLinkAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CREATE_LINK,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetLinkInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetLinkInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_LINK_INFO,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

}  // namespace velmora
