#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <flatbuffers/minireflect.h>

namespace velmora::test {

// A size-prefixed buffer of one wire table in which every field, nested tables and vectors
// included, holds a value of its own (never the schema default), with the same table as the
// strict JSON that `flatc --json` prints for it. Byte vectors hold a small, valid, empty
// flatbuffer, so that a byte vector declared as a nested flatbuffer verifies as well.
struct FilledMessage {
    std::vector<uint8_t> bytes;
    std::string json;
};

FilledMessage fillMessage(const flatbuffers::TypeTable* table, const char* identifier);

// The same table with no field written.
std::vector<uint8_t> emptyMessage(const char* identifier);

}  // namespace velmora::test
