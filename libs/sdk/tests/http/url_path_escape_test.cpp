/*
 * Checks percent-escaping of URL paths. It first compares a few paths against fixed expectations.
 * It then compares each sample path with Python's urllib.parse.quote, keeping "/" safe, so python3
 * must be runnable.
 */
#include "http/url_path_escape.h"

#include <gtest/gtest.h>

#include "support/command_output.h"

namespace velmora {
namespace {

const char* const kPaths[] = {
    "/Velmora.exe",
    "/resources/licence-1.0_final~.txt",
    "/docs/read me.txt",
    "/a#b.bin",
    "/100%.txt",
    "/q?x=1&y=2",
    "/caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt",
    "/plus+semi;colon:at@",
    "",
};

TEST(UrlPathEscape, KnownPathsEscapeAsExpected) {
    EXPECT_EQ(escapeUrlPath("/Velmora.exe"), "/Velmora.exe");
    EXPECT_EQ(escapeUrlPath("/docs/read me.txt"), "/docs/read%20me.txt");
    EXPECT_EQ(escapeUrlPath("/a#b.bin"), "/a%23b.bin");
    EXPECT_EQ(escapeUrlPath("/100%.txt"), "/100%25.txt");
    EXPECT_EQ(escapeUrlPath("/caf\xc3\xa9"), "/caf%C3%A9");
    // The explicit length of 4 keeps the embedded NUL in the view. NUL, 0x7f and 0xff each become
    // upper-case %XX.
    EXPECT_EQ(escapeUrlPath(std::string_view("/\0\x7f\xff", 4)), "/%00%7F%FF");
}

// Python's quote with "/" kept is RFC 3986 escaping of a path.
TEST(UrlPathEscape, AgreesWithPythonsQuote) {
    for (const char* path : kPaths) {
        std::string hex;
        // The path goes to the shell as lower-case hex, so spaces, quotes and high bytes never
        // reach the command line raw. bytes.fromhex restores them inside Python, and the empty
        // path passes empty hex.
        for (unsigned char c : std::string_view(path)) {
            static constexpr char kHex[] = "0123456789abcdef";
            hex += kHex[c >> 4];
            hex += kHex[c & 0xF];
        }
        const std::string expected = test::commandOutput(
            "python3 -c 'import sys, urllib.parse; "
            "sys.stdout.write(urllib.parse.quote(bytes.fromhex(sys.argv[1]), safe=\"/\"))' '" + hex + "'");
        EXPECT_EQ(escapeUrlPath(path), expected) << path;
    }
}

}  // namespace
}  // namespace velmora
