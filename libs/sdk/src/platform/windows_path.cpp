/*
 * Pure string rules for Windows paths: whether a path is relative, and how to normalise its
 * separators, adding the long-path prefix to absolute paths of kWindowsMaxPath characters or more.
 */
#include "platform/windows_path.h"

#include <algorithm>

namespace velmora {

bool isWindowsRelativePath(std::string_view path) {
    if (path.empty()) {
        return true;
    }
    if (path[0] == '\\') {
        return false;
    }
    return !(path.size() >= 2 && path[1] == ':');
}

std::string normalizeWindowsPath(std::string_view path) {
    std::string result(path);
    std::replace(result.begin(), result.end(), '/', '\\');
    if (result.size() >= kWindowsMaxPath && !isWindowsRelativePath(result) &&
        !result.starts_with("\\\\")) {
        result.insert(0, "\\\\?\\");
    }
    return result;
}

}  // namespace velmora
