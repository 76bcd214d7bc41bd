/*
 * Table-driven checks of two Windows path helpers. isWindowsRelativePath treats a leading
 * backslash, a UNC start or a letter followed by a colon as absolute, and treats forward slashes
 * as plain characters. normalizeWindowsPath turns every forward slash into a backslash and puts
 * the "\\?\" long-path prefix on drive and root paths of 260 characters or more. It leaves UNC
 * paths, relative paths and paths that already carry the prefix without a new one.
 */
#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

struct RelativeCase {
    std::string path;
    bool relative;
};

TEST(WindowsPath, RelativeTestFollowsWindowsRules) {
    const RelativeCase cases[] = {
        {"", true},
        {"a", true},
        {"a\\b", true},
        {".\\_update_files", true},
        {"..\\x", true},
        {"\\", false},
        {"\\x\\y", false},
        {"\\\\server\\share", false},
        {"C:\\x", false},
        {"C:x", false},  // drive-relative still counts as absolute
        {"c:", false},
        {"C", true},
        {"/x", true},  // forward slashes only count after normalisation
        {"ab:c", true},
    };
    for (const auto& c : cases) {
        // The path is printed in quotes so that a failing empty case can still be seen in the
        // output.
        EXPECT_EQ(isWindowsRelativePath(c.path), c.relative) << '"' << c.path << '"';
    }
}

TEST(WindowsPath, NormalisationTurnsSlashesAndPrefixesLongAbsolutePaths) {
    const std::string longTail(300, 'x');
    // "C:/" plus 256 characters makes 259 characters, so this path stays without the prefix. The
    // 257-character tail on the next line makes 260, which gets it.
    const std::string tail259(259 - 3, 'y');  // "C:\" + 256 = 259 characters: below the limit
    const std::string tail260(260 - 3, 'y');  // exactly 260: prefixed
    struct Case {
        std::string in;
        std::string out;
    };
    // Relative paths keep their length without a prefix, "//server/share" becomes a plain UNC
    // path, and a path that already starts with "\\?\" is not prefixed a second time.
    const Case cases[] = {
        {"", ""},
        {"a/b/c", "a\\b\\c"},
        {"a\\b/c", "a\\b\\c"},
        {"./_update_files/x", ".\\_update_files\\x"},
        {"C:/" + tail259, "C:\\" + tail259},
        {"C:/" + tail260, "\\\\?\\C:\\" + tail260},
        {"C:\\" + longTail, "\\\\?\\C:\\" + longTail},
        {"/" + longTail, "\\\\?\\\\" + longTail},
        {"rel/" + longTail, "rel\\" + longTail},
        {"//server/share/" + longTail, "\\\\server\\share\\" + longTail},
        {"\\\\?\\C:\\" + longTail, "\\\\?\\C:\\" + longTail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeWindowsPath(c.in), c.out) << '"' << c.in << '"';
    }
}

}  // namespace
}  // namespace velmora
