#pragma once
#include "action/action_request_listener.h"
#include "action/transfer_handover_action.h"

namespace velmora {

// DOWNLOAD_ZIP (28): downloads the file or folder node id 2 into one ZIP archive at text 5 (".zip"
// appended), through the transfer manager. The target is completed as DOWNLOAD's is. Error
// kNotFound for an unknown node, kWrongParameters for a name that could leave the target folder.
// Progress reaches the caller. It sends no request of its own; it has the request side that every
// action has.
class DownloadZipAction final : public TransferHandoverAction, public ActionRequestListener {
public:
    DownloadZipAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
};

}  // namespace velmora
