#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Windows path rules that callers and stored paths rely on. They are pure functions so that
// they hold, and are tested, on every platform; only the Windows back end submits their output.

// Paths at least this long exceed the classic Windows limit of 259 characters plus terminator.
inline constexpr std::size_t kWindowsMaxPath = 260;

// True when the path is relative in the Windows sense (the rule of the shell's PathIsRelative
// test). A path is absolute when it starts with a
// backslash (the root of the current drive, or a UNC path) or when its second character is the
// colon of a drive ("C:\x", also the drive-relative "C:x"); anything else, the empty path
// included, is relative. Forward slashes are not separators here: normalise first.
bool isWindowsRelativePath(std::string_view path);

// Turns every "/" into "\"; then an absolute path of kWindowsMaxPath characters or more that does
// not already start with two backslashes gets the "\\?\" prefix, which lifts the length limit.
// Relative paths cannot take the prefix and are left long.
std::string normalizeWindowsPath(std::string_view path);

}  // namespace velmora
