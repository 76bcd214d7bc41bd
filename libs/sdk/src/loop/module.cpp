/*
 * Sends both of a module's dispatch entry points through Loop::runOnLoop, so posting and the
 * inline fallback for a null manager behave alike.
 */
#include "loop/module.h"

#include <utility>

#include "loop/loop.h"

namespace velmora {

Module::Module(TaskManager* taskManager) : taskManager_(taskManager) {}

Module::~Module() = default;

void Module::runOrPost(TaskManager::Task task) const {
    Loop::runOnLoop(taskManager_, std::move(task));
}

void Module::runOrPostTo(TaskManager* taskManager, TaskManager::Task task) {
    Loop::runOnLoop(taskManager, std::move(task));
}

}  // namespace velmora
