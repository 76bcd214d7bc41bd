#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora {

// A read-only byte buffer: a finished request message or a block of bytes handed to a caller.
// The data pointer stays valid for the object's life and never changes.
class ByteArray {
public:
    ByteArray() = default;
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;
    virtual ~ByteArray() = default;

    // Byte `index`; the caller keeps index below getSize().
    virtual std::uint8_t getByte(std::size_t index) const = 0;
    virtual const std::uint8_t* getData() const = 0;
    virtual std::size_t getSize() const = 0;
};

}  // namespace velmora
