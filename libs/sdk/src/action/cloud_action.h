#pragma once

#include "action/action_request_listener.h"
#include "action/placeholder_action.h"

namespace velmora {

// Processors of cloud nodes, secret folders and share links. Each stands in for its type until
// its operation is built (see PlaceholderAction), with the name, session rule and bases of the
// class that replaces it.

class GetNodesAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetNodesAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_NODES,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetRootAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetRootAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_ROOT,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetChildrenAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetChildrenAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_CHILDREN,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetNodeAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetNodeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_NODE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetPathAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetPathAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_PATH,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class AddNodesAction final : public PlaceholderAction, public ActionRequestListener {
public:
    AddNodesAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::ADD_NODES,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class DeleteNodeAction final : public PlaceholderAction, public ActionRequestListener {
public:
    DeleteNodeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::DELETE_NODE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class RenameNodeAction final : public PlaceholderAction, public ActionRequestListener {
public:
    RenameNodeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::RENAME_NODE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class MoveNodeAction final : public PlaceholderAction, public ActionRequestListener {
public:
    MoveNodeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::MOVE_NODE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class CopyNodeAction final : public PlaceholderAction, public ActionRequestListener {
public:
    CopyNodeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::COPY_NODE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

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

class ManageSecretsAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ManageSecretsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::MANAGE_SECRETS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetNodeTreeAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetNodeTreeAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_NODE_TREE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

}  // namespace velmora
