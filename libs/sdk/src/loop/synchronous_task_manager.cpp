/*
 * Each notify, and so each post, drains the whole queue on the calling thread.
 */
#include "loop/synchronous_task_manager.h"

namespace velmora {

void SynchronousTaskManager::notify() {
    executeTasks();
}

}  // namespace velmora
