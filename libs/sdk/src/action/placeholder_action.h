#pragma once
#include <cstdint>

#include "action/action_processor.h"
#include "velmora/action_type.h"

namespace velmora {

// Whether an action type needs a logged-in session, for the types that answer with a constant.
enum class SessionRule { kRequired, kNotRequired };

// The common part of the processors whose operation this build does not carry out yet. Such an
// action accepts any inputs, passes the session check of its type like the real one will, and
// then ends at once: it logs that the operation is not available, reports processed and
// finishes with Error 9 ("Unknown error"). The per-type classes derived from it fix the type,
// the session rule and the further bases (request or action listener) of the real processor,
// so the registry and the execution manager already see each type as it will be.
class PlaceholderAction : public ActionProcessor {
public:
    PlaceholderAction(ApiManager* manager, TaskManager* taskManager, ActionListener* listener,
                      ActionType type, SessionRule session);

    void process(const Action& action) override;
    std::int32_t getType() const override { return type_; }
    const char* getName() const override { return actionTypeName(type_); }
    bool checkParameters(const Action& action) override;
    bool requiresSession(const Action& action) override;

private:
    const std::int32_t type_;
    const SessionRule session_;
};

}  // namespace velmora
