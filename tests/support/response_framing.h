#pragma once
#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/api_endpoint.h"

namespace velmora::test {

// A response as a service built for this client frames it: the flatbuffer finished plainly
// (file identifier, minimum alignment 8, so its 8-byte fields sit on 8-byte boundaries counted
// from its own first byte) with its 4-byte little-endian length in front. Requests, and the
// responses some services build like them, are size-prefixed instead (finishWire).
std::vector<std::uint8_t> lengthFramed(flatbuffers::FlatBufferBuilder& fbb,
                                       flatbuffers::Offset<void> root, const std::string& identifier);

// The root table of a request: clients send theirs size-prefixed.
template <class Table>
const Table* rootOf(const ApiMessage& message) {
    return flatbuffers::GetSizePrefixedRoot<Table>(message.bytes.data());
}

// The bytes of a request's vector; empty when it is absent.
inline std::vector<std::uint8_t> bytesOf(const flatbuffers::Vector<std::uint8_t>* vector) {
    return vector != nullptr ? std::vector<std::uint8_t>(vector->begin(), vector->end())
                             : std::vector<std::uint8_t>();
}

inline std::string textOf(const flatbuffers::String* text) {
    return text != nullptr ? text->str() : std::string();
}

// Error codes the loopback services answer with.
inline constexpr std::int32_t kNotFound = 1;
inline constexpr std::int32_t kForbidden = 2;
inline constexpr std::int32_t kSessionNotValid = 3;
inline constexpr std::int32_t kWrongParameters = 5;
inline constexpr std::int32_t kAlreadyExists = 7;

}  // namespace velmora::test
