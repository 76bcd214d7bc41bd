#pragma once
#include <optional>
#include <string>

namespace velmora {

// Record fields that may be unset are optionals; callers read them as null-or-pointer, the way
// the SDK's interface has always handed them out. Owned texts and byte strings are values, so
// copying one, replacing it and freeing it are plain assignment and destruction: the records
// need no copy, replace or free helpers of their own.
template <class T>
const T* optionalPtr(const std::optional<T>& field) {
    return field ? &*field : nullptr;
}

inline const char* optionalText(const std::optional<std::string>& field) {
    return field ? field->c_str() : nullptr;
}

}  // namespace velmora
