#pragma once
#include <functional>
#include <memory>

#include "velmora/shared_ownership.h"

namespace velmora {

class ActionData;

// Receives the notifications of the actions it listens to. Each notification arrives on the
// listener's task manager (the caller's loop), in the order the action's processor sent them;
// finish arrives exactly once per action and is the last. The base calls the optional callback
// given for each notification and does nothing when it is empty.
class ActionListener : public SharedOwnership {
public:
    using Callback = std::function<void(std::shared_ptr<ActionData>)>;

    ActionListener() = default;
    ActionListener(Callback onStart, Callback onProgress, Callback onFinish, Callback onError);

    void setReleased(bool released) override { SharedOwnership::setReleased(released); }
    ~ActionListener() override = default;

    virtual void onActionStart(std::shared_ptr<ActionData> action);
    // The action's request work is done and only its finish is outstanding; no callback.
    virtual void onActionProcessed(std::shared_ptr<ActionData> action);
    virtual void onActionProgress(std::shared_ptr<ActionData> action);
    virtual void onActionError(std::shared_ptr<ActionData> action);
    virtual void onActionFinish(std::shared_ptr<ActionData> action);

private:
    Callback onStart_;
    Callback onProgress_;
    Callback onFinish_;
    Callback onError_;
};

}  // namespace velmora
