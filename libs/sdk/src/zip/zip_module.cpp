/*
 * Each public operation moves its arguments into a task and hands it to runOrPost, which runs the
 * matching pure virtual zip* operation on the ZIP loop. Results come back through notifyResult,
 * which moves the callback into a task on the result task manager, so each callback is posted only
 * once there. The moves keep strings, byte vectors and callbacks alive until the task runs,
 * whatever the caller does with its own copies.
 */
#include "zip/zip_module.h"

#include "velmora/log_site.h"

#include <utility>

namespace velmora {

ZipModule::ZipModule(TaskManager* zipTaskManager, TaskManager* resultTaskManager)
    : Module(zipTaskManager), resultTaskManager_(resultTaskManager) {}

ZipModule::~ZipModule() {
    logAt("velmora::ZipModule::~ZipModule", spdlog::level::debug, "Deleting ZipModule");
}

void ZipModule::open(std::string path, Callback callback) {
    // The lambda is mutable so that its captured callback can be moved on into zipOpen. The path
    // stays owned by the lambda and is only lent by reference.
    runOrPost([this, path = std::move(path), callback = std::move(callback)]() mutable {
        zipOpen(path, std::move(callback));
    });
}

void ZipModule::close(int32_t archiveId, Callback callback) {
    runOrPost([this, archiveId, callback = std::move(callback)]() mutable {
        zipClose(archiveId, std::move(callback));
    });
}

void ZipModule::abort(int32_t archiveId, Callback callback) {
    runOrPost([this, archiveId, callback = std::move(callback)]() mutable {
        zipAbort(archiveId, std::move(callback));
    });
}

void ZipModule::entryOpen(int32_t archiveId, std::string name, Callback callback,
                          uint64_t expectedSize) {
    runOrPost([this, archiveId, name = std::move(name), expectedSize,
               callback = std::move(callback)]() mutable {
        // An expectedSize that was left at its default arrives as kUnknownSize.
        zipEntryOpen(archiveId, name, expectedSize, std::move(callback));
    });
}

void ZipModule::entryClose(int32_t archiveId, Callback callback) {
    runOrPost([this, archiveId, callback = std::move(callback)]() mutable {
        zipEntryClose(archiveId, std::move(callback));
    });
}

void ZipModule::entryWrite(int32_t archiveId, std::vector<uint8_t> bytes, Callback callback) {
    runOrPost(
        [this, archiveId, bytes = std::move(bytes), callback = std::move(callback)]() mutable {
            // zipEntryWrite gets a reference to the task's own vector, which is valid only for the
            // duration of that call.
            zipEntryWrite(archiveId, bytes, std::move(callback));
        });
}

void ZipModule::entryFolder(int32_t archiveId, std::string name, Callback callback) {
    runOrPost([this, archiveId, name = std::move(name), callback = std::move(callback)]() mutable {
        zipEntryFolder(archiveId, name, std::move(callback));
    });
}

void ZipModule::notifyResult(int32_t result, Callback callback) const {
    // An empty callback posts nothing, so no task is queued for it.
    if (!callback) {
        return;
    }
    runOrPostTo(resultTaskManager_,
                [result, callback = std::move(callback)] { callback(result); });
}

}  // namespace velmora
