#pragma once

#include "action/action_request_listener.h"
#include "action/placeholder_action.h"

namespace velmora {

// Processors of devices, backups and snapshots. Each stands in for its type until its operation
// is built (see PlaceholderAction), with the name, session rule and bases of the class that
// replaces it.

class RegisterDeviceAction final : public PlaceholderAction, public ActionRequestListener {
public:
    RegisterDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::REGISTER_DEVICE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class SelectDeviceAction final : public PlaceholderAction, public ActionRequestListener {
public:
    SelectDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::SELECT_DEVICE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetCurrentDeviceAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetCurrentDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_CURRENT_DEVICE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetDeviceAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_DEVICE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetDevicesAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetDevicesAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_DEVICES,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class RenameDeviceAction final : public PlaceholderAction, public ActionRequestListener {
public:
    RenameDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::RENAME_DEVICE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class DeleteDeviceAction final : public PlaceholderAction, public ActionRequestListener {
public:
    DeleteDeviceAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::DELETE_DEVICE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetBackupAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_BACKUP,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetBackupsAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetBackupsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_BACKUPS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class CreateBackupAction final : public PlaceholderAction, public ActionRequestListener {
public:
    CreateBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CREATE_BACKUP,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class ModifyBackupAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ModifyBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::MODIFY_BACKUP,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class RenameBackupAction final : public PlaceholderAction, public ActionRequestListener {
public:
    RenameBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::RENAME_BACKUP,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class ChangeBackupScheduleAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ChangeBackupScheduleAction(ApiManager* manager, TaskManager* taskManager,
                               ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CHANGE_BACKUP_SCHEDULE,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class ChangeBackupPathAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ChangeBackupPathAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CHANGE_BACKUP_PATH,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class ChangeBackupStatusAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ChangeBackupStatusAction(ApiManager* manager, TaskManager* taskManager,
                             ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CHANGE_BACKUP_STATUS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class DeleteBackupAction final : public PlaceholderAction, public ActionRequestListener {
public:
    DeleteBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::DELETE_BACKUP,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class AuthorizeBackupAction final : public PlaceholderAction {
public:
    AuthorizeBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::AUTHORIZE_BACKUP,
                            SessionRule::kRequired) {}
};

class GetSnapshotsAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetSnapshotsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_SNAPSHOTS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetNextSnapshotsAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetNextSnapshotsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_NEXT_SNAPSHOTS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetNextSnapshotsByDeviceAction final : public PlaceholderAction,
                                             public ActionRequestListener {
public:
    GetNextSnapshotsByDeviceAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener,
                            ActionType::GET_NEXT_SNAPSHOTS_BY_DEVICE, SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetNextSnapshotsByBackupAction final : public PlaceholderAction,
                                             public ActionRequestListener {
public:
    GetNextSnapshotsByBackupAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener,
                            ActionType::GET_NEXT_SNAPSHOTS_BY_BACKUP, SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetNextSnapshotsByAccountAction final : public PlaceholderAction,
                                              public ActionRequestListener {
public:
    GetNextSnapshotsByAccountAction(ApiManager* manager, TaskManager* taskManager,
                                    ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener,
                            ActionType::GET_NEXT_SNAPSHOTS_BY_ACCOUNT, SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetNextSnapshotsByScheduleAction final : public PlaceholderAction,
                                               public ActionRequestListener {
public:
    GetNextSnapshotsByScheduleAction(ApiManager* manager, TaskManager* taskManager,
                                     ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener,
                            ActionType::GET_NEXT_SNAPSHOTS_BY_SCHEDULE, SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetLastSnapshotsAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetLastSnapshotsAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_LAST_SNAPSHOTS,
                            SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetLastSnapshotsByDeviceAction final : public PlaceholderAction,
                                             public ActionRequestListener {
public:
    GetLastSnapshotsByDeviceAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener,
                            ActionType::GET_LAST_SNAPSHOTS_BY_DEVICE, SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetLastSnapshotsByBackupAction final : public PlaceholderAction,
                                             public ActionRequestListener {
public:
    GetLastSnapshotsByBackupAction(ApiManager* manager, TaskManager* taskManager,
                                   ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener,
                            ActionType::GET_LAST_SNAPSHOTS_BY_BACKUP, SessionRule::kRequired),
          ActionRequestListener(this) {}
};

class GetLastSnapshotsByAccountAction final : public PlaceholderAction,
                                              public ActionRequestListener {
public:
    GetLastSnapshotsByAccountAction(ApiManager* manager, TaskManager* taskManager,
                                    ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener,
                            ActionType::GET_LAST_SNAPSHOTS_BY_ACCOUNT, SessionRule::kRequired),
          ActionRequestListener(this) {}
};

}  // namespace velmora
