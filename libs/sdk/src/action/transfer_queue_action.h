#pragma once
#include <cstdint>

#include "action/action_processor.h"
#include "action/action_request_listener.h"
#include "velmora/action_type.h"

namespace velmora {

class TransferManager;

// The common part of the actions that look at or change the transfer queues and speed limits:
// one fixed type that needs no session, answered at once from the transfer manager or the
// HTTP module, processed and finished within `process`.
class TransferQueueAction : public ActionProcessor, public ActionRequestListener {
public:
    // Number 3 of the list, cancel and clear actions: uploads, downloads or both.
    static constexpr std::int32_t kBothKinds = 4;

    TransferQueueAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener,
                        ActionType type);

    std::int32_t getType() const override { return type_; }
    const char* getName() const override { return actionTypeName(type_); }
    bool requiresSession(const Action&) override { return false; }

protected:
    // Number 3 names uploads (0), downloads (1) or both (4).
    static bool isKindChoice(std::int32_t kind);
    // 64-bit value 3 names uploads (0) or downloads (1).
    static bool isDirection(std::int64_t direction);
    TransferManager& transfers() const;
    // The cancel and clear rule: with number 3 = 0 or 1, `allOfKind` for that kind; with 4,
    // `oneByTag` for the action tagged number 1, or both kinds when it is 0.
    void applyToKinds(const Action& action, void (TransferManager::*allOfKind)(std::int32_t),
                      void (TransferManager::*oneByTag)(std::int32_t));
    // Processed, then finish, with the results as they stand.
    void answer(const Action& action);

private:
    const std::int32_t type_;
};

}  // namespace velmora
