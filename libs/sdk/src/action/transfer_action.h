#pragma once

#include "action/action_request_listener.h"
#include "action/placeholder_action.h"
#include "velmora/action_listener.h"

namespace velmora {

// Processors of transfers, streaming reads, node metadata and speed limits. Each stands in for
// its type until its operation is built (see PlaceholderAction), with the name, session rule and
// bases of the class that replaces it.

class UploadAction final : public PlaceholderAction,
                           public ActionRequestListener,
                           public ActionListener {
public:
    UploadAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::UPLOAD,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class DownloadAction final : public PlaceholderAction,
                             public ActionRequestListener,
                             public ActionListener {
public:
    DownloadAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::DOWNLOAD,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class DownloadZipAction final : public PlaceholderAction,
                                public ActionRequestListener,
                                public ActionListener {
public:
    DownloadZipAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::DOWNLOAD_ZIP,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class StreamAction final : public PlaceholderAction, public ActionListener {
public:
    StreamAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::STREAM,
                            SessionRule::kNotRequired) {}
};

class BackupAction final : public PlaceholderAction,
                           public ActionRequestListener,
                           public ActionListener {
public:
    BackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::BACKUP,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class UploadMetadataAction final : public PlaceholderAction,
                                   public ActionRequestListener,
                                   public ActionListener {
public:
    UploadMetadataAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::UPLOAD_METADATA,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class DownloadMetadataAction final : public PlaceholderAction,
                                     public ActionRequestListener,
                                     public ActionListener {
public:
    DownloadMetadataAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::DOWNLOAD_METADATA,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class GetTransfersAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetTransfersAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_TRANSFERS,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class ClearFinishedTransfersAction final : public PlaceholderAction, public ActionRequestListener {
public:
    ClearFinishedTransfersAction(ApiManager* manager, TaskManager* taskManager,
                                 ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CLEAR_FINISHED_TRANSFERS,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class CancelTransfersAction final : public PlaceholderAction, public ActionRequestListener {
public:
    CancelTransfersAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::CANCEL_TRANSFERS,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class SetTransferSpeedLimitAction final : public PlaceholderAction, public ActionRequestListener {
public:
    SetTransferSpeedLimitAction(ApiManager* manager, TaskManager* taskManager,
                                ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::SET_TRANSFER_SPEED_LIMIT,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

class GetTransferSpeedLimitAction final : public PlaceholderAction, public ActionRequestListener {
public:
    GetTransferSpeedLimitAction(ApiManager* manager, TaskManager* taskManager,
                                ActionListener* listener)
        : PlaceholderAction(manager, taskManager, listener, ActionType::GET_TRANSFER_SPEED_LIMIT,
                            SessionRule::kNotRequired),
          ActionRequestListener(this) {}
};

}  // namespace velmora
