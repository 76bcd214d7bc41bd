/*
 * Finishes a flatbuffer without a size prefix and puts its length in front as four little-endian
 * bytes.
 */
#include "support/response_framing.h"

namespace velmora::test {

std::vector<std::uint8_t> lengthFramed(flatbuffers::FlatBufferBuilder& fbb,
                                       flatbuffers::Offset<void> root, const std::string& identifier) {
    fbb.TrackMinAlign(8);
    fbb.Finish(root, identifier.c_str());
    const auto size = static_cast<std::uint32_t>(fbb.GetSize());
    // The bytes are built by shifting, so the order does not depend on the host: a 288-byte buffer
    // (0x120) gives 20 01 00 00.
    std::vector<std::uint8_t> framed = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                        static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    framed.insert(framed.end(), fbb.GetBufferPointer(), fbb.GetBufferPointer() + size);
    return framed;
}

}  // namespace velmora::test
