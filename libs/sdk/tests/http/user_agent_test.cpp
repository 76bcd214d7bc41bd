/*
 * Tests three things: parsing a system version from kernel name, release and machine strings, that
 * the live version agrees with uname, and the exact user agent string built from an application id
 * and a version.
 */
#include "http/user_agent.h"

#include "support/command_output.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Strips the trailing newlines and carriage returns that command output ends with; other
// whitespace is kept.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

TEST(SystemVersion, ReleaseNumbersAndArchitecture) {
    struct Case {
        const char* release;
        const char* machine;
        unsigned major, minor, build;
        bool is64Bit;
    };
    // The leading dot-separated numbers of the release are read and missing ones become 0 ("6.8"
    // gives build 0). A release that does not start with a digit gives 0.0.0. In these rows x86_64
    // and aarch64 count as 64-bit, and i686 and armv7l do not.
    const Case cases[] = {
        {"6.1.0-18-amd64", "x86_64", 6, 1, 0, true},
        {"5.15.133.1-microsoft-standard-WSL2", "x86_64", 5, 15, 133, true},
        {"6.8", "aarch64", 6, 8, 0, true},
        {"4.19.0", "i686", 4, 19, 0, false},
        {"", "armv7l", 0, 0, 0, false},
        {"rc-1", "x86_64", 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SystemVersion version = parseSystemVersion("Linux", c.release, c.machine);
        EXPECT_EQ(version.name, "Linux");
        EXPECT_EQ(version.major, c.major) << c.release;
        EXPECT_EQ(version.minor, c.minor) << c.release;
        EXPECT_EQ(version.build, c.build) << c.release;
        EXPECT_EQ(version.is64Bit, c.is64Bit) << c.machine;
    }
}

TEST(SystemVersion, MatchesUname) {
    SystemVersion version = getSystemVersion();
    EXPECT_EQ(version.name, trimmed(test::commandOutput("uname -s")));
    std::string release = trimmed(test::commandOutput("uname -r"));
    std::string numbers = std::to_string(version.major) + "." + std::to_string(version.minor);
    // rfind with position 0 can only match at the start, so this checks that the release begins
    // with major.minor, for example "6.1" for "6.1.0-18-amd64".
    EXPECT_EQ(release.rfind(numbers, 0), 0u) << release;
}

TEST(UserAgent, Format) {
    SystemVersion linux64 = parseSystemVersion("Linux", "6.1.0-18-amd64", "x86_64");
    SystemVersion linux32 = parseSystemVersion("Linux", "4.19.5", "i686");
    EXPECT_EQ(buildUserAgent("com.velmora.updater/1080300", linux64),
              "com.velmora.updater/1080300 VelmoraSDK/2.0.0 (849564bf) Linux/6.1.0 (x64)");
    // With an empty application id the string starts at the SDK part with no leading space. A
    // default SystemVersion gives an empty name, 0.0.0 and the x86 label.
    EXPECT_EQ(buildUserAgent("", linux32), "VelmoraSDK/2.0.0 (849564bf) Linux/4.19.5 (x86)");
    EXPECT_EQ(buildUserAgent("", SystemVersion{}), "VelmoraSDK/2.0.0 (849564bf) /0.0.0 (x86)");
}

}  // namespace
}  // namespace velmora
