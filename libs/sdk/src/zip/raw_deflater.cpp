/*
 * Produces raw deflate streams with zlib and writes them into a ZipOutput. Each stream is one
 * start, any number of compress calls, then one finish. run() is the shared pump: it hands zlib
 * the output's free space and commits what zlib wrote. Its end condition depends on whether the
 * stream is being finished.
 */
#include "zip/raw_deflater.h"

#include <algorithm>

namespace velmora {

namespace {

// Negative window bits ask zlib for a raw stream; 15 is the full 32 KiB window.
constexpr int kRawWindowBits = -15;
// zlib's default memory level.
constexpr int kMemoryLevel = 8;
// zlib's input count is 32 bits wide.
constexpr std::size_t kLargestSlice = std::size_t{1} << 30;

}  // namespace

RawDeflater::~RawDeflater() {
    if (initialized_) {
        deflateEnd(&stream_);
    }
}

bool RawDeflater::start(int level) {
    // Same level: reset and keep the allocated state. A new level ends the old state and sets up a
    // fresh one.
    if (initialized_ && level == level_) {
        return deflateReset(&stream_) == Z_OK;
    }
    if (initialized_) {
        deflateEnd(&stream_);
        initialized_ = false;
    }
    stream_ = z_stream{};
    if (deflateInit2(&stream_, level, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    initialized_ = true;
    level_ = level;
    return true;
}

bool RawDeflater::compress(const uint8_t* data, std::size_t size, ZipOutput& output) {
    while (size > 0) {
        // A 3 GiB input is fed as three 1 GiB slices, each pumped fully before the next.
        std::size_t slice = std::min(size, kLargestSlice);
        // zlib only reads the input; its field is not const.
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = static_cast<uInt>(slice);
        if (!run(Z_NO_FLUSH, output)) {
            return false;
        }
        data += slice;
        size -= slice;
    }
    return true;
}

bool RawDeflater::finish(ZipOutput& output) {
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    return run(Z_FINISH, output);
}

bool RawDeflater::run(int flush, ZipOutput& output) {
    if (!initialized_) {
        return false;
    }
    for (;;) {
        std::span<uint8_t> space = output.space();
        stream_.next_out = space.data();
        stream_.avail_out = static_cast<uInt>(space.size());
        int result = deflate(&stream_, flush);
        if (result == Z_STREAM_ERROR) {
            return false;
        }
        // A full space means zlib may still hold output, even when no input is left.
        const bool full = stream_.avail_out == 0;
        if (!output.commit(space.size() - stream_.avail_out)) {
            return false;
        }
        // Finishing ends only on Z_STREAM_END. Otherwise the call ends once all input is consumed
        // and the last space was not filled.
        if (flush == Z_FINISH ? result == Z_STREAM_END : stream_.avail_in == 0 && !full) {
            return true;
        }
    }
}

}  // namespace velmora
