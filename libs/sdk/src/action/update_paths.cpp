/*
 * Checks an update's file list before any of its paths is joined to a local folder. isSafePath
 * applies the shape rules to each path, and updatePathsProblem adds the duplicate check, stopping
 * at the first bad entry.
 */
#include "action/update_paths.h"

#include <string_view>
#include <unordered_set>

namespace velmora {
namespace {

bool isSafePath(std::string_view path) {
    if (path.empty() || path.front() != '/')
        return false;
    // The view is built with length 3 so the NUL byte is part of the searched set; the literal
    // alone would end before it.
    if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
        return false;
    std::string_view rest = path.substr(1);
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        // Example: "/a//b" yields an empty name, "/a/" an empty last name and "/a/../b" a ".."
        // name, so each is refused.
        if (name.empty() || name == "." || name == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        rest.remove_prefix(slash + 1);
    }
}

// The path in double quotes, printable ASCII as it is and every other byte as \xNN, so that a
// hostile path cannot forge or break log lines.
std::string quotedPath(std::string_view path) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : path) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out + "\"";
}

}  // namespace

std::string updatePathsProblem(const std::vector<std::string>& paths) {
    // The views point into the caller's strings, which outlive this loop.
    std::unordered_set<std::string_view> seen;
    seen.reserve(paths.size());
    for (const std::string& path : paths) {
        if (!isSafePath(path))
            return "unsafe path " + quotedPath(path);
        if (!seen.insert(path).second)
            return "path listed twice " + quotedPath(path);
    }
    return {};
}

}  // namespace velmora
