#pragma once
#include <cstdint>
#include <vector>

#include "velmora/byte_array.h"

namespace velmora {

// Owns a byte vector given at construction (a message copied from elsewhere, such as a stored
// crash report).
class VectorByteArray : public ByteArray {
public:
    explicit VectorByteArray(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::uint8_t getByte(std::size_t index) const override { return bytes_[index]; }
    const std::uint8_t* getData() const override { return bytes_.data(); }
    std::size_t getSize() const override { return bytes_.size(); }

private:
    const std::vector<std::uint8_t> bytes_;
};

}  // namespace velmora
