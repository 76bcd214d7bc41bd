#pragma once
#include "zip/zip_file_functions.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora {

// The archive's byte stream: collects what the writer produces in a buffer and hands it to the
// file functions in large blocks, so many small records cost one file write, not one each.
class ZipOutput {
public:
    // Bytes collected before they are handed on.
    static constexpr std::size_t kBlockSize = 256 * 1024;

    // Neither the functions nor the stream are owned; `stream` is what their open returned.
    ZipOutput(const ZipFileFunctions& files, void* stream);
    ZipOutput(const ZipOutput&) = delete;
    ZipOutput& operator=(const ZipOutput&) = delete;

    // Appends bytes; false when a full block could not be handed on.
    bool write(const uint8_t* data, std::size_t size);
    // The free space at the end of the buffer, for a producer that writes in place; commit()
    // then takes the bytes it filled.
    std::span<uint8_t> space();
    bool commit(std::size_t size);
    // Hands on everything collected; false when the file functions took less.
    bool flush();
    // The archive offset of the next byte, counting what is still collected.
    uint64_t position() const { return flushed_ + used_; }

    void* stream() const { return stream_; }

private:
    const ZipFileFunctions& files_;
    void* stream_;
    std::vector<uint8_t> buffer_;
    std::size_t used_ = 0;
    uint64_t flushed_ = 0;
};

}  // namespace velmora
