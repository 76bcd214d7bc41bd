#include "filesystem/libuv_file.h"

#include "filesystem/libuv_filesystem.h"
#include "loop/libuv_loop.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <vector>

namespace velmora {

namespace {

// A read or write up to this size runs on the file loop's own thread: it takes less time than
// a worker's two hand-offs. Larger ones go to libuv's workers, so that a long one does not hold
// up the loop.
constexpr uint32_t kLibuvFileIoNowLimit = 64 * 1024;

// One File::read, which may need several read calls: the system returns at most about 2 GiB
// per call, and a signal can cut a read short.
struct PendingRead {
    LibuvFilesystem* owner = nullptr;
    uv_file descriptor = -1;
    uint64_t offset = 0;
    std::unique_ptr<std::vector<uint8_t>> buffer;
    size_t done = 0;
    DataCallback callback;
};

void readRest(const std::shared_ptr<PendingRead>& read) {
    uv_buf_t slice = uv_buf_init(reinterpret_cast<char*>(read->buffer->data()) + read->done,
                                 static_cast<unsigned int>(read->buffer->size() - read->done));
    auto submit = [&](uv_fs_t* request, uv_fs_cb done) {
        return uv_fs_read(read->owner->uvLoop(), request, read->descriptor, &slice, 1,
                          static_cast<int64_t>(read->offset + read->done), done);
    };
    auto completion = [read](uv_fs_t& request) {
        if (request.result < 0) {
            logUvFsOutcome(request.result, "", "[fs] Error reading file: {} ({})");
            read->owner->notifyData(std::move(read->callback), nullptr);
            return;
        }
        size_t size = read->buffer->size();
        read->done += static_cast<size_t>(request.result);
        if (request.result > 0 && read->done < size) {
            readRest(read);
            return;
        }
        spdlog::debug("[fs] File read OK ({} of {} bytes)", read->done, size);
        // Reaching the end of the file first is a failure: the caller gets no bytes.
        read->owner->notifyData(std::move(read->callback),
                                read->done == size ? std::move(read->buffer) : nullptr);
    };
    if (read->buffer->size() <= kLibuvFileIoNowLimit) {
        runUvFsRequestNow(submit, completion);
        return;
    }
    startUvFsRequest(submit, std::move(completion));
}

}  // namespace

LibuvFile::LibuvFile(LibuvFilesystem* owner, uv_file descriptor, std::string path, int mode)
    : File(owner->loop()),
      owner_(owner),
      descriptor_(descriptor),
      path_(std::move(path)),
      mode_(mode) {}

LibuvFile::~LibuvFile() = default;

void LibuvFile::readFile(uint64_t offset, uint32_t size,
                         std::unique_ptr<std::vector<uint8_t>> storage, DataCallback callback) {
    owner_->checkLoopThread();
    auto read = std::make_shared<PendingRead>();
    read->owner = owner_;
    read->descriptor = descriptor_;
    read->offset = offset;
    // Resizing storage that already holds `size` bytes (or more) writes nothing: the read
    // overwrites them.
    read->buffer = storage ? std::move(storage) : std::make_unique<std::vector<uint8_t>>();
    read->buffer->resize(size);
    read->callback = std::move(callback);
    readRest(read);
}

void LibuvFile::writeFile(uint64_t offset, const uint8_t* data, uint32_t size,
                          ResultCallback callback) {
    owner_->checkLoopThread();
    // libuv only reads the buffer; its type is shared with reads.
    uv_buf_t whole = uv_buf_init(const_cast<char*>(reinterpret_cast<const char*>(data)), size);
    LibuvFilesystem* owner = owner_;
    auto submit = [&](uv_fs_t* request, uv_fs_cb done) {
        return uv_fs_write(owner->uvLoop(), request, descriptor_, &whole, 1,
                           static_cast<int64_t>(offset), done);
    };
    auto completion = [owner, size, callback = std::move(callback)](uv_fs_t& request) mutable {
        bool ok = false;
        if (request.result >= 0 && static_cast<uint64_t>(request.result) < size) {
            // libuv retries the rest itself, so a short count means the disk or a size
            // limit refused the remainder: the file does not hold the data.
            spdlog::debug("[fs] Error writting file: short write ({} of {} bytes)",
                          request.result, size);
        } else {
            ok = logUvFsOutcome(request.result, "[fs] File write OK",
                                "[fs] Error writting file: {} ({})");
        }
        owner->notifyResult(std::move(callback), ok);
    };
    if (size <= kLibuvFileIoNowLimit) {
        runUvFsRequestNow(submit, completion);
        return;
    }
    startUvFsRequest(submit, std::move(completion));
}

void LibuvFile::closeFile(ResultCallback callback) {
    owner_->checkLoopThread();
    LibuvFilesystem* owner = owner_;
    auto submit = [&](uv_fs_t* request, uv_fs_cb done) {
        return uv_fs_close(owner->uvLoop(), request, descriptor_, done);
    };
    if ((mode_ & kWriteAccess) == 0) {
        // Closing a file only read flushes nothing: done on this loop's thread. A written
        // file's close may wait for its data (on a network share), so a worker does that.
        runUvFsRequestNow(submit, [owner, &callback](uv_fs_t& request) {
            owner->notifyResult(std::move(callback),
                                logUvFsOutcome(request.result, "[fs] File close OK",
                                               "[fs] Error closing file: {} ({})"));
        });
        return;
    }
    owner->submitForResult(submit, std::move(callback), "[fs] File close OK",
                           "[fs] Error closing file: {} ({})");
}

void LibuvFile::abortFile(ResultCallback callback) {
    owner_->checkLoopThread();
    if ((mode_ & kWriteAccess) == 0) {
        closeFile(std::move(callback));
        return;
    }
    // A file being written is incomplete: once closed, whatever the close's result, it goes.
    LibuvFilesystem* owner = owner_;
    closeFile([owner, path = path_, callback = std::move(callback)](bool) {
        owner->remove(path, callback);
    });
}

}  // namespace velmora
