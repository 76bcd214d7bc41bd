#pragma once
#include <memory>

namespace velmora {

class MutableActionData;

// Runs an action as a caller's would run: numbered from the process-wide count, queued in the
// execution manager, its notifications heard by the action's own listener.
//
// Threads: called on the SDK loop only.
class ActionExecutor {
public:
    virtual ~ActionExecutor() = default;
    virtual void executeAction(std::shared_ptr<MutableActionData> action) = 0;
};

}  // namespace velmora
