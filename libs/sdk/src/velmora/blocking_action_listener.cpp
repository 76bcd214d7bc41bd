/*
 * Lets a thread block until the SDK loop reports an action's finish: the finish handler stores the
 * action and wakes waiters, and wait takes it out, both under one mutex. The same mutex and
 * condition variable guard the released flag the destructor waits on.
 */
#include "velmora/blocking_action_listener.h"

#include <spdlog/spdlog.h>

#include <utility>

#include "velmora/action_data.h"

namespace velmora {

BlockingActionListener::~BlockingActionListener() {
    std::unique_lock lock(mutex_);
    if (!released_) {
        spdlog::debug("Deleting BlockingActionListener still owned by the SDK");
    }
    // A listener never handed to the SDK starts released and passes straight through; otherwise
    // destruction waits here until the SDK lets go of it.
    changed_.wait(lock, [this] { return released_; });
    spdlog::debug("BlockingActionListener deleted");
}

void BlockingActionListener::setReleased(bool released) {
    std::lock_guard lock(mutex_);
    released_ = released;
    changed_.notify_all();
}

void BlockingActionListener::onActionProgress(std::shared_ptr<ActionData> action) {
    // Progress only touches the transfer record; a waiting caller is woken by the finish alone.
    if (action) {
        (void)action->getTransfer();
    }
}

void BlockingActionListener::onActionFinish(std::shared_ptr<ActionData> action) {
    std::lock_guard lock(mutex_);
    result_ = std::move(action);
    changed_.notify_all();
}

std::shared_ptr<ActionData> BlockingActionListener::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return result_ != nullptr; });
    return std::exchange(result_, nullptr);
}

}  // namespace velmora
