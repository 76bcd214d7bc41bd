#include "filesystem/libuv_file.h"

#include "filesystem/libuv_filesystem.h"
#include "loop/libuv_loop.h"

#include <spdlog/spdlog.h>

#include <algorithm>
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

// One File::write, made by one job of libuv's thread pool (a small one on the loop's own
// thread) as write calls of at most kWritePiece bytes each. The kernel sizes the page-cache
// folios of a write by the write's length, and a larger folio than 32 KiB comes from memory that
// has lain unused: filling such fresh large folios cost up to twenty times as much as the same
// bytes in small ones here (ext4 on a recent kernel: 0.05-0.1 s of system time per 256 MiB in
// 32 KiB writes, up to 1.2 s in writes of 64 KiB to 1 MiB, once the recently freed memory was
// used up). One job keeps the pieces from costing a loop round trip each.
constexpr uint32_t kWritePiece = 32 * 1024;

struct PendingWrite {
    uv_work_t work{};
    LibuvFilesystem* owner = nullptr;
    uv_loop_t* loop = nullptr;
    uv_file descriptor = -1;
    uint64_t offset = 0;
    const uint8_t* data = nullptr;  // the caller's, untouched until the callback
    uint32_t size = 0;
    ssize_t result = 0;  // bytes written, or the libuv error of the piece that failed
    ResultCallback callback;
};

// On a pool thread. Each piece is a synchronous libuv write (no callback), which retries
// interrupted and partial writes itself and touches nothing of the loop.
void writePieces(uv_work_t* work) {
    auto* write = static_cast<PendingWrite*>(work->data);
    uint32_t done = 0;
    while (done < write->size) {
        const uint32_t piece = std::min(kWritePiece, write->size - done);
        uv_buf_t slice = uv_buf_init(
            const_cast<char*>(reinterpret_cast<const char*>(write->data + done)), piece);
        uv_fs_t request{};
        const auto written = uv_fs_write(write->loop, &request, write->descriptor, &slice, 1,
                                         static_cast<int64_t>(write->offset + done), nullptr);
        uv_fs_req_cleanup(&request);
        if (written < 0) {
            write->result = written;
            return;
        }
        done += static_cast<uint32_t>(written);
        if (static_cast<uint32_t>(written) < piece)
            break;  // refused the rest: reported as a short write
    }
    write->result = done;
}

// On the loop thread.
void piecesWritten(uv_work_t* work, int status) {
    std::unique_ptr<PendingWrite> write(static_cast<PendingWrite*>(work->data));
    const ssize_t result = status < 0 ? status : write->result;
    bool ok = false;
    if (result >= 0 && static_cast<uint64_t>(result) < write->size) {
        // libuv retries the rest itself, so a short count means the disk or a size limit
        // refused the remainder: the file does not hold the data.
        spdlog::debug("[fs] Error writting file: short write ({} of {} bytes)", result,
                      write->size);
    } else {
        ok = logUvFsOutcome(result, "[fs] File write OK", "[fs] Error writting file: {} ({})");
    }
    write->owner->notifyResult(std::move(write->callback), ok);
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
    auto write = std::make_unique<PendingWrite>();
    write->owner = owner_;
    write->loop = owner_->uvLoop();
    write->descriptor = descriptor_;
    write->offset = offset;
    write->data = data;
    write->size = size;
    write->callback = std::move(callback);
    write->work.data = write.get();
    if (size <= kLibuvFileIoNowLimit) {
        // A small write takes less time than a worker's two hand-offs: made on this loop's
        // thread, in the same pieces.
        writePieces(&write->work);
        piecesWritten(&write.release()->work, 0);
        return;
    }
    const int refused = uv_queue_work(owner_->uvLoop(), &write->work, writePieces, piecesWritten);
    if (refused == 0) {
        write.release();  // piecesWritten owns it now
        return;
    }
    logUvFsOutcome(refused, "", "[fs] Error writting file: {} ({})");
    owner_->notifyResult(std::move(write->callback), false);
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
