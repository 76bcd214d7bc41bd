#pragma once
#include <string>
#include <string_view>

namespace velmora {

// The full path of the running executable, as the kernel records it in /proc/self/exe; empty
// when it cannot be read.
std::string executablePath();

// The folder part of a path: everything before its last "/", without that separator; the
// whole path when it has none. Only "/" separates: on this system "\" is an ordinary name
// character, and cutting at it would name a folder that is not the executable's.
std::string folderOfPath(std::string_view path);

}  // namespace velmora
