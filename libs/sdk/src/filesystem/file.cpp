/*
 * Front end of a File handle: each public operation captures its arguments in one task given to
 * runOrPost on the handle's task manager, where it logs the start and calls the matching pure
 * virtual back-end method, which delivers the callback.
 */
#include "filesystem/file.h"

#include <spdlog/spdlog.h>

namespace velmora {

File::File(TaskManager* taskManager) : Module(taskManager) {}

File::~File() = default;

void File::read(uint64_t offset, uint32_t size, DataCallback callback,
                std::unique_ptr<std::vector<uint8_t>> storage) {
    // Boxed: a task is copyable, the storage is not.
    auto box = std::make_shared<std::unique_ptr<std::vector<uint8_t>>>(std::move(storage));
    runOrPost([this, offset, size, callback = std::move(callback), box]() mutable {
        spdlog::debug("[fs] Starting read of size {} at offset {}", size, offset);
        // The box is emptied here, so the storage passes to the back end once; null storage goes
        // on as null and the back end allocates.
        readFile(offset, size, std::move(*box), std::move(callback));
    });
}

void File::write(uint64_t offset, const uint8_t* data, uint32_t size, ResultCallback callback) {
    // Only the pointer is captured, not the bytes, so the buffer must stay valid until the write's
    // callback.
    runOrPost([this, offset, data, size, callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting write of size {} at offset {}", size, offset);
        writeFile(offset, data, size, std::move(callback));
    });
}

void File::close(ResultCallback callback) {
    runOrPost([this, callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting close");
        closeFile(std::move(callback));
    });
}

void File::abort(ResultCallback callback) {
    runOrPost([this, callback = std::move(callback)]() mutable {
        spdlog::debug("[fs] Starting abort");
        abortFile(std::move(callback));
    });
}

}  // namespace velmora
