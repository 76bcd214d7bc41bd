#pragma once
#include "action/action_request_listener.h"
#include "action/transfer_handover_action.h"

namespace velmora {

// BACKUP (30): runs a snapshot of the backup node id 2 of the selected device, through the transfer
// manager: its local folder (or file) is uploaded into a new snapshot. Error kWrongParameters when
// the node is not a backup, kNotFound when its local path cannot be read, kForbidden when it
// belongs to another device (or none is selected), 8 while a snapshot of the same backup runs
// ("Skipping backup because it's already running"). Progress and errors of the run reach the
// caller.
//
// The backup scheduler keeps a backup marked running while its run goes: it is the action's
// backup finish listener, and the finish notification tells it of every end of the action
// before the caller hears it.
// It sends no request of its own; it has the request side that every action has.
class BackupAction final : public TransferHandoverAction, public ActionRequestListener {
public:
    BackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getNodeId2() != 0; }
};

}  // namespace velmora
