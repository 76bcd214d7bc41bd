#pragma once
#include <memory>

#include "action/record_session_action.h"
#include "velmora/action_listener.h"

namespace velmora {

// UPLOAD_TO_RECORD (70), inside a record's link session: uploads the local file text 5 into the
// record (node id 3) as a single upload of the transfer manager, and passes on its progress and its
// finish (temporary errors of the upload are not passed on). Error kForbidden in an account
// session, kNotFound without a record, kIoError when the path cannot be read, kWrongParameters when
// it is not a file.
class UploadToRecordAction final : public RecordSessionAction, public ActionListener {
public:
    UploadToRecordAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action& action) override { return action->getText5() != nullptr; }

    void onActionProgress(std::shared_ptr<ActionData> action) override;
    void onActionFinish(std::shared_ptr<ActionData> action) override;
};

}  // namespace velmora
