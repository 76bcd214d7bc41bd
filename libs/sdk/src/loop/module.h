#pragma once

#include "loop/task_manager.h"

namespace velmora {

// Base of every service module. The module does its work on its task manager (a loop of its
// own, or inline when it has none) and delivers results to the caller's task manager.
class Module {
public:
    // `taskManager` is not owned and may be null; it must outlive the module.
    explicit Module(TaskManager* taskManager);
    virtual ~Module();

    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    TaskManager* getTaskManager() const { return taskManager_; }

    // Posts `task` to the module's task manager, or runs it on the calling thread before
    // returning when the module has none.
    void runOrPost(TaskManager::Task task) const;
    // The same on `taskManager`; modules deliver results to their caller's loop this way.
    static void runOrPostTo(TaskManager* taskManager, TaskManager::Task task);

private:
    TaskManager* const taskManager_;
};

}  // namespace velmora
