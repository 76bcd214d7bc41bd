#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>

#include "velmora/action_listener.h"

namespace velmora {

// An action listener for a caller that blocks until its action has finished (the update service's
// main thread). Only the finish notification ends a wait; start, progress, processed and error
// notifications pass by.
//
// Threads: the SDK loop reports, any other thread waits. Lifetime: the destructor blocks until
// the SDK has released the listener (setReleased(true)), so the SDK never calls into a dead one.
class BlockingActionListener : public ActionListener {
public:
    BlockingActionListener() = default;
    ~BlockingActionListener() override;

    void setReleased(bool released) override;
    void onActionProgress(std::shared_ptr<ActionData> action) override;
    void onActionFinish(std::shared_ptr<ActionData> action) override;

    // Blocks until a finish has been stored, then takes it out and returns it: a second wait
    // blocks until the next finish. Must not be called on the loop that reports.
    std::shared_ptr<ActionData> wait();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<ActionData> result_;
    bool released_ = true;
};

}  // namespace velmora
