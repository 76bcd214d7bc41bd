#include "loop/loop.h"

#include <cassert>
#include <utility>

#include <spdlog/spdlog.h>

#include "velmora/log_site.h"

namespace velmora {
namespace {
// The loop whose body the thread runs; a pointer rather than a flag, for the debugger's sake.
thread_local const Loop* tLoopOfThisThread = nullptr;
}  // namespace

Loop::Loop() : threadId_(std::this_thread::get_id()) {}

Loop::~Loop() = default;

void Loop::post(Task task) {
    if (stopped_.load()) {
        // Modules are built on loops before those start; a dropped post there is a bug
        // worth seeing in the log.
        logAt("velmora::Loop::post", spdlog::level::debug, "Task posted to a stopped loop dropped");
        return;
    }
    TaskManager::post(std::move(task));
}

std::thread::id Loop::getThreadId() const {
    return threadId_.load();
}

bool Loop::isRunning() const {
    return !stopped_.load();
}

bool Loop::isCurrentThread() const {
    const std::thread::id owner = threadId_.load();
    return owner == std::thread::id() || owner == std::this_thread::get_id();
}

bool Loop::isAnyLoopThread() {
    return tLoopOfThisThread != nullptr;
}

void Loop::setLoopOfThisThread(const Loop* loop) {
    tLoopOfThisThread = loop;
}

void Loop::runOnLoop(TaskManager* taskManager, Task task) {
    if (taskManager) {
        taskManager->post(std::move(task));
    } else if (task) {
        task();
    }
}

void Loop::deferDelete(std::shared_ptr<void> object) {
    assert(isCurrentThread());
    if (!object) {
        return;
    }
    deferred_.push_back(std::move(object));
    if (deferred_.size() == 1) {
        notify();
    }
}

void Loop::clearDeferredDeletes() {
    // Swapped out first: a destructor may defer further objects, which wait for the next pass.
    std::vector<std::shared_ptr<void>> doomed;
    doomed.swap(deferred_);
    doomed.clear();
}

void Loop::setThreadId(std::thread::id id) {
    threadId_.store(id);
}

}  // namespace velmora
