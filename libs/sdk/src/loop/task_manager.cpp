#include "loop/task_manager.h"

#include <utility>

namespace velmora {

TaskManager::TaskManager(std::function<void()> wakeUp) : wakeUp_(std::move(wakeUp)) {}

TaskManager::~TaskManager() {
    // Queued tasks die before the hook (their captures may refer to what it wakes); members
    // would go the other way round, so the queue is emptied here.
    std::deque<Task> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(tasks_);
    }
}

void TaskManager::notify() {
    if (wakeUp_) {
        wakeUp_();
    }
}

void TaskManager::executeTasks() {
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

void TaskManager::post(Task task) {
    bool queueWasEmpty = true;
    if (task) {
        std::lock_guard lock(mutex_);
        queueWasEmpty = tasks_.empty();
        tasks_.push_back(std::move(task));
    }
    notifyPosted(queueWasEmpty);
}

void TaskManager::notifyPosted(bool /*queueWasEmpty*/) {
    notify();
}

}  // namespace velmora
