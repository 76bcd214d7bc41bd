#pragma once

#include "action/action_request_listener.h"
#include "action/placeholder_action.h"
#include "velmora/action_listener.h"

namespace velmora {

// Processors of inboxes, records and link sessions. Each stands in for its type until its
// operation is built (see PlaceholderAction), with the name, session rule and bases of the class
// that replaces it.

class CreateInboxAction final : public PlaceholderAction, public ActionRequestListener {
public:
    CreateInboxAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CREATE_INBOX,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class SetInboxInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    SetInboxInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::SET_INBOX_INFO,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetInboxInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetInboxInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_INBOX_INFO,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class LoginLinkAction final : public PlaceholderAction, public ActionRequestListener {
public:
    LoginLinkAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::LOGIN_LINK,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class SetRecordInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    SetRecordInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::SET_RECORD_INFO,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class UploadToRecordAction final : public PlaceholderAction,
                                   public ActionRequestListener,
                                   public ActionListener {
public:
    UploadToRecordAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::UPLOAD_TO_RECORD,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class RemoveFromRecordAction final : public PlaceholderAction, public ActionRequestListener {
public:
    RemoveFromRecordAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::REMOVE_FROM_RECORD,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetRecordInfoAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetRecordInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_RECORD_INFO,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class SetRecordStatusAction final : public PlaceholderAction, public ActionRequestListener {
public:
    SetRecordStatusAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::SET_RECORD_STATUS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class LogoutLinkAction final : public PlaceholderAction, public ActionRequestListener {
public:
    LogoutLinkAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::LOGOUT_LINK,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

}  // namespace velmora
