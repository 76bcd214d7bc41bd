#pragma once
#include <string>
#include <string_view>

namespace velmora {

// The running operating system as the user agent names it.
struct SystemVersion {
    std::string name;    // "Linux"
    unsigned major = 0;  // the leading numbers of the kernel release, 0 when missing
    unsigned minor = 0;
    unsigned build = 0;
    bool is64Bit = false;  // the system (not this process) is 64-bit
};

// uname() of the running system; all numbers 0 and an empty name when it fails.
SystemVersion getSystemVersion();

// Builds the version from uname's fields: the release's first three dot-separated numbers
// (a part that does not start with a digit, and every later one, reads 0) and whether the
// machine names a 64-bit architecture.
SystemVersion parseSystemVersion(std::string_view sysname, std::string_view release,
                                 std::string_view machine);

}  // namespace velmora
