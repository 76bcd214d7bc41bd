/*
 * Checks updatePathsProblem, which gives an empty string for an acceptable list of update paths
 * and otherwise a message naming the refused path, either as unsafe or as listed twice. Each
 * unsafe case sits between two acceptable paths, so the message must single out that one entry.
 * The expected texts show backslashes and control bytes written as \x escapes.
 */
#include "action/update_paths.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Every list here, the empty one included, must give the empty string; the size is streamed so a
// failure shows which list it was.
TEST(UpdatePaths, SafeListsPass) {
    const std::vector<std::vector<std::string>> lists = {
        {},
        {"/Velmora.exe"},
        {"/Velmora.exe", "/resources/licence.txt", "/plugins/a/b/c.dll", "/...", "/.hidden",
         "/a..b", "/with space", "/ünïcode"},
        {"/a", "/A"},  // distinct names here; the installer never folds case
    };
    for (const auto& list : lists)
        EXPECT_EQ(updatePathsProblem(list), "") << list.size();
}

TEST(UpdatePaths, UnsafePathsAreNamed) {
    struct Case {
        std::string path;
        const char* problem;
    };
    // Backslash, NUL and newline come back as \x5c, \x00 and \x0a, so the message stays on one
    // line and shows each byte of the path.
    const Case cases[] = {
        {"", "unsafe path \"\""},
        {"Velmora.exe", "unsafe path \"Velmora.exe\""},
        {"/", "unsafe path \"/\""},
        {"//etc/passwd", "unsafe path \"//etc/passwd\""},
        {"/a//b", "unsafe path \"/a//b\""},
        {"/a/", "unsafe path \"/a/\""},
        {"/./a", "unsafe path \"/./a\""},
        {"/a/.", "unsafe path \"/a/.\""},
        {"/..", "unsafe path \"/..\""},
        {"/a/../../b", "unsafe path \"/a/../../b\""},
        {"/a\\..\\..\\b", "unsafe path \"/a\\x5c..\\x5c..\\x5cb\""},
        {"/C:/Windows", "unsafe path \"/C:/Windows\""},
        {"/file.txt:stream", "unsafe path \"/file.txt:stream\""},
        {std::string("/a\0/../b", 8), "unsafe path \"/a\\x00/../b\""},
        {"/x:\n[info] Update installed", "unsafe path \"/x:\\x0a[info] Update installed\""},
    };
    // The bad path is placed mid-list, so the message must name that entry rather than the list's
    // first or last.
    for (const Case& c : cases) {
        EXPECT_EQ(updatePathsProblem({"/fine", c.path, "/also/fine"}), c.problem) << c.path;
    }
}

TEST(UpdatePaths, RepeatedPathsAreRefused) {
    // The duplicate is caught even though another path lies between its two entries.
    EXPECT_EQ(updatePathsProblem({"/a", "/b/c", "/d", "/b/c"}), "path listed twice \"/b/c\"");
}

}  // namespace
}  // namespace velmora
