#pragma once
#include <flatbuffers/flatbuffers.h>

#include <utility>

#include "velmora/byte_array.h"

namespace velmora {

// Holds a finished flatbuffer without copying it: the builder is taken over by move and the
// bytes are those from the builder's current start to its end.
class FlatbufferByteArray : public ByteArray {
public:
    // The source builder is left empty.
    explicit FlatbufferByteArray(flatbuffers::FlatBufferBuilder&& builder)
        : builder_(std::move(builder)) {}

    std::uint8_t getByte(std::size_t index) const override { return getData()[index]; }
    const std::uint8_t* getData() const override { return builder_.GetBufferPointer(); }
    std::size_t getSize() const override { return builder_.GetSize(); }

private:
    flatbuffers::FlatBufferBuilder builder_;
};

}  // namespace velmora
