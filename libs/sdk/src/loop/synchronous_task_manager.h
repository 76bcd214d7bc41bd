#pragma once

#include "loop/task_manager.h"

namespace velmora {

// A task manager without a thread of its own: post() runs the queue at once, so a task runs
// on the posting thread before post() returns. Posts from several threads run concurrently;
// callers that need serialisation bring their own lock.
class SynchronousTaskManager final : public TaskManager {
public:
    void notify() override;
};

}  // namespace velmora
