#pragma once
#include <flatbuffers/flatbuffers.h>

namespace velmora::test {

// Whether `field` is on the wire (generated tables hide the Table base they are).
inline bool hasField(const void* table, flatbuffers::voffset_t field) {
    return static_cast<const flatbuffers::Table*>(table)->CheckField(field);
}

}  // namespace velmora::test
