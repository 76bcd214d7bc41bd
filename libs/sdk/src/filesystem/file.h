#pragma once
#include "filesystem/filesystem_callbacks.h"
#include "loop/module.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora {

// The handle of one open file, made by a FilesystemModule open operation.
//
// Front end (read, write, close, abort): callable from any thread; each posts one task to the
// handle's task manager (the file-system loop), which logs the start and calls the back end.
// Every callback runs exactly once, never inline, on the owning module's result task manager.
// Operations are not queued per file: a caller that needs an order starts the next operation
// from the previous one's callback. The handle must outlive the callbacks of its operations.
class File : public Module {
public:
    explicit File(TaskManager* taskManager);
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Reads exactly `size` bytes at `offset`: a buffer of `size` bytes, or null on failure, also
    // when the end of the file comes first. The buffer is `storage` when one is given (its
    // contents replaced: a caller that reads chunk after chunk hands back the last one's, which
    // spares the zero-filling and first touch of a new one), a new one otherwise.
    void read(uint64_t offset, uint32_t size, DataCallback callback,
              std::unique_ptr<std::vector<uint8_t>> storage = nullptr);
    // Writes `size` bytes at `offset`; true only when all of them were written. The data is not
    // copied: the caller keeps it alive and unchanged until the callback.
    void write(uint64_t offset, const uint8_t* data, uint32_t size, ResultCallback callback);
    // Closes the descriptor; the object stays until its owner drops it.
    void close(ResultCallback callback);
    // Closes the file and, when it was opened for writing, deletes it: the result is the
    // removal's; otherwise the close's.
    void abort(ResultCallback callback);

    // Back end, called on the handle's task manager thread only.
    virtual void readFile(uint64_t offset, uint32_t size,
                          std::unique_ptr<std::vector<uint8_t>> storage, DataCallback callback) = 0;
    virtual void writeFile(uint64_t offset, const uint8_t* data, uint32_t size,
                           ResultCallback callback) = 0;
    virtual void closeFile(ResultCallback callback) = 0;
    virtual void abortFile(ResultCallback callback) = 0;
};

}  // namespace velmora
