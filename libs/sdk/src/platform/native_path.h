#pragma once
#include <string>
#include <string_view>

namespace velmora {

// The form in which a path is handed to the operating system's file calls. Callers write paths
// with either separator, as they may on Windows; on Linux every "\" becomes "/" so both keep
// working (a backslash inside a file name is therefore not reachable through the file layer).
std::string toNativePath(std::string_view path);

}  // namespace velmora
