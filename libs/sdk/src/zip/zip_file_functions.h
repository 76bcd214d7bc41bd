#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora {

// The file access of the ZIP writer, in the shape of the C runtime's stream functions. The
// stream is whatever `open` returned; the writer only passes it back. Writes are strictly
// sequential and the writer never reads.
struct ZipFileFunctions {
    // A stream for the named file, or null.
    void* (*open)(const char* name, const char* mode) = nullptr;
    // The number of bytes taken (size × count on success).
    std::size_t (*write)(const void* data, std::size_t size, std::size_t count,
                         void* stream) = nullptr;
    // 0 on success. The stream is gone afterwards.
    int (*close)(void* stream) = nullptr;
    // 0 on success, -1 when seeking is not supported.
    int (*seek)(void* stream, int64_t offset, int origin) = nullptr;
    // The position of the next byte.
    int64_t (*tell)(void* stream) = nullptr;
};

}  // namespace velmora
