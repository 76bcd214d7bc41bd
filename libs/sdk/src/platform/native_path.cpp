/*
 * Copies the path, turning each backslash into a forward slash and changing nothing else.
 */
#include "platform/native_path.h"

#include <algorithm>

namespace velmora {

std::string toNativePath(std::string_view path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

}  // namespace velmora
