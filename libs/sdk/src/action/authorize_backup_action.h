#pragma once
#include <cstdint>

#include "action/action_processor.h"
#include "velmora/action_type.h"

namespace velmora {

// AUTHORIZE_BACKUP (54): with number 1 ≠ 0 activates backup node id 2 on this device (it is
// scheduled from then on); with 0 deactivates it (its timer stops; a run in progress goes on). Only
// the scheduler changes: the cloud node stays as it is, so no request is sent. Error kNotFound for
// an unknown node, kWrongParameters for a node that is not a backup, kForbidden when no device is
// selected or the backup belongs to another device.
class AuthorizeBackupAction final : public ActionProcessor {
public:
    AuthorizeBackupAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener);
    void process(const Action& action) override;
    std::int32_t getType() const override {
        return static_cast<std::int32_t>(ActionType::AUTHORIZE_BACKUP);
    }
    const char* getName() const override { return actionTypeName(ActionType::AUTHORIZE_BACKUP); }
    bool checkParameters(const Action& action) override { return action->getNodeId2() != 0; }
    bool requiresSession(const Action& /*action*/) override { return true; }

private:
    void end(const Action& action, Error error);
};

}  // namespace velmora
