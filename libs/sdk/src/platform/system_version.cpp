/*
 * Turns uname's fields into a SystemVersion. parseSystemVersion reads up to three dot-separated
 * numbers of the release into major, minor and build, and sets is64Bit from the machine name.
 * getSystemVersion returns a default record when uname fails.
 */
#include "platform/system_version.h"

#include <sys/utsname.h>

#include <array>
#include <charconv>

namespace velmora {

SystemVersion parseSystemVersion(std::string_view sysname, std::string_view release,
                                 std::string_view machine) {
    SystemVersion version;
    version.name = std::string(sysname);
    std::array<unsigned*, 3> numbers = {&version.major, &version.minor, &version.build};
    const char* position = release.data();
    const char* end = release.data() + release.size();
    for (unsigned* number : numbers) {
        // Example: "5.15" gives 5 and 15, then next == end stops the loop with build still 0.
        // "6.8.0-45-generic" gives 6, 8 and 0, and the '-' ends the loop. A part that is not a
        // number reads 0, and every later part keeps 0.
        auto [next, error] = std::from_chars(position, end, *number);
        if (error != std::errc()) {
            *number = 0;
            break;
        }
        if (next == end || *next != '.') {
            break;
        }
        position = next + 1;
    }
    constexpr std::array<std::string_view, 7> k64BitMachines = {
        "x86_64", "amd64", "aarch64", "arm64", "ppc64", "ppc64le", "s390x"};
    for (std::string_view candidate : k64BitMachines) {
        version.is64Bit = version.is64Bit || machine == candidate;
    }
    // riscv64 is matched by prefix, so any machine name that begins with it counts as 64-bit; the
    // listed names must match exactly.
    version.is64Bit = version.is64Bit || machine.starts_with("riscv64");
    return version;
}

SystemVersion getSystemVersion() {
    struct utsname names {};
    if (uname(&names) != 0) {
        return {};
    }
    return parseSystemVersion(names.sysname, names.release, names.machine);
}

}  // namespace velmora
