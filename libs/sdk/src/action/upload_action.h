#pragma once
#include <memory>

#include "action/action_request_listener.h"
#include "action/transfer_handover_action.h"

namespace velmora {

// UPLOAD (26): uploads the local file or folder text 5 into the folder node id 3, through the
// transfer manager. Error kNotFound for an unknown folder or a local path that cannot be read,
// kWrongParameters when node id 3 is a file. A folder whose children are not in the cache yet has
// them loaded first, so that the upload can find what already exists. Progress and errors of the
// transfer reach the caller.
class UploadAction final : public TransferHandoverAction, public ActionRequestListener {
public:
    UploadAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override;
    // The children of the target folder are in: the transfer starts (or the load's error ends
    // the action).
    void finished(std::shared_ptr<Request> request) override;

private:
    void loadChildrenThenUpload(const Action& action);
};

}  // namespace velmora
