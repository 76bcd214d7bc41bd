#pragma once
#include "action/record_session_action.h"

namespace velmora {

// LOGOUT_LINK (81) ends a link session; number 1 chooses how:
// - 2: a local logout, nothing sent to the service;
// - 0: a logout at the service that returns the record's link (text 7) for its owner;
// - any other value: a logout at the service that deletes the link (the delete flag).
// The service logouts need the session's node to be a record (Error kNotFound otherwise); its name
// goes to text 5, the record to the node and its files to the node list. Error kForbidden in an
// account session.
class LogoutLinkAction final : public RecordSessionAction {
public:
    LogoutLinkAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    bool checkParameters(const Action&) override { return true; }

    static constexpr std::int32_t kLocalLogout = 2;
};

}  // namespace velmora
