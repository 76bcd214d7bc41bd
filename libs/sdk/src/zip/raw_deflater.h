#pragma once
#include "zip/zip_output.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace velmora {

// A raw deflate stream (no zlib or gzip wrapper, as ZIP entries hold it) on zlib. The
// compressor's state is set up once and reset for each stream, so an archive allocates it once.
class RawDeflater {
public:
    RawDeflater() = default;
    ~RawDeflater();
    RawDeflater(const RawDeflater&) = delete;
    RawDeflater& operator=(const RawDeflater&) = delete;

    // Begins a new stream at `level` (0, storing in deflate blocks, to 9); false when zlib cannot set up its state.
    bool start(int level);
    // Compresses the bytes into `output` without flushing; false on a compressor or output
    // failure.
    bool compress(const uint8_t* data, std::size_t size, ZipOutput& output);
    // Ends the stream, writing what the compressor still holds.
    bool finish(ZipOutput& output);

private:
    bool run(int flush, ZipOutput& output);

    z_stream stream_{};
    bool initialized_ = false;
    int level_ = 0;
};

}  // namespace velmora
