/*
 * Collects the writer's output in one block of kBlockSize bytes and hands each full block to the
 * file functions' write. Callers either copy through write or fill space() directly and then
 * commit.
 */
#include "zip/zip_output.h"

#include <algorithm>
#include <cstring>

namespace velmora {

ZipOutput::ZipOutput(const ZipFileFunctions& files, void* stream)
    : files_(files), stream_(stream), buffer_(kBlockSize) {}

bool ZipOutput::write(const uint8_t* data, std::size_t size) {
    // For example, with 10 bytes free and 25 to write, the first 10 fill the block and flush it,
    // and the remaining 15 start a new block.
    while (size > 0) {
        std::span<uint8_t> free = space();
        std::size_t part = std::min(size, free.size());
        std::memcpy(free.data(), data, part);
        if (!commit(part)) {
            return false;
        }
        data += part;
        size -= part;
    }
    return true;
}

std::span<uint8_t> ZipOutput::space() {
    return std::span<uint8_t>(buffer_).subspan(used_);
}

bool ZipOutput::commit(std::size_t size) {
    used_ += size;
    // Precondition: `size` is no more than space() offered. Filling the block exactly triggers the
    // flush.
    return used_ < buffer_.size() || flush();
}

bool ZipOutput::flush() {
    if (used_ == 0) {
        return true;
    }
    const std::size_t size = used_;
    std::size_t taken = files_.write(buffer_.data(), 1, size, stream_);
    // The position moves on either way: what was not taken is lost, and the failure says so.
    flushed_ += size;
    used_ = 0;
    // A short or zero take reports failure.
    return taken == size;
}

}  // namespace velmora
