#pragma once
#include "action/record_session_action.h"

namespace velmora {

// SET_RECORD_INFO (69), inside a record's link session: sets the record's contact (text 1), subject
// (text 5), message (text 3) and target inbox (text 6), each when given. The changed copy's
// attributes are encrypted under the record's key and sent as a rename that carries the record's
// current status, so editing a record never changes its status; the copy becomes the node. Error
// kForbidden in an account session, kNotFound without a record, kCryptographicError when encryption
// fails.
class SetRecordInfoAction final : public RecordSessionAction {
public:
    SetRecordInfoAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action&) override { return true; }
};

}  // namespace velmora
