#include "platform/executable_path.h"

#include <unistd.h>

#include <vector>

namespace velmora {

std::string executablePath() {
    // readlink does not say whether it truncated: retry with a larger buffer until the result
    // fits with room to spare.
    for (std::size_t size = 256; size <= (1u << 16); size *= 2) {
        std::vector<char> buffer(size);
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
    }
    return {};
}

std::string folderOfPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(path);
    return std::string(path.substr(0, slash));
}

}  // namespace velmora
