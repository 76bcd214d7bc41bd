#pragma once
#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

// A response as a service built for this client frames it: the flatbuffer finished plainly
// (file identifier, minimum alignment 8, so its 8-byte fields sit on 8-byte boundaries counted
// from its own first byte) with its 4-byte little-endian length in front. Requests, and the
// responses some services build like them, are size-prefixed instead (finishWire).
std::vector<std::uint8_t> lengthFramed(flatbuffers::FlatBufferBuilder& fbb,
                                       flatbuffers::Offset<void> root, const std::string& identifier);

}  // namespace velmora::test
