/*
 * Checks the user name and executable path helpers against the system: currentUserName matches id
 * -un, executablePath names this test binary, and folderOfPath keeps everything before the last
 * slash.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/executable_path.h"
#include "platform/user_name.h"
#include "support/command_output.h"

namespace velmora {
namespace {

TEST(UserName, MatchesTheSystemsIdCommand) {
    std::string expected = test::commandOutput("id -un 2>/dev/null");
    // The command output ends in a newline that the name does not have.
    if (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    EXPECT_EQ(currentUserName(), expected);
}

TEST(ExecutablePath, NamesThisTestProgram) {
    const std::string path = executablePath();
    EXPECT_EQ(std::filesystem::path(path).filename(), "sdk_platform_tests");
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

TEST(ExecutablePath, FolderIsEverythingBeforeTheLastSlash) {
    struct Case {
        const char* path;
        const char* folder;
    };
    // Backslashes are not separators, a path without a slash comes back unchanged, and a file at
    // the root gives an empty folder.
    const Case cases[] = {
        {"/opt/velmora/update_service", "/opt/velmora"},
        {"/opt/velmora/", "/opt/velmora"},
        {"update_service", "update_service"},
        {"/opt/a\\b/update_service", "/opt/a\\b"},
        {"/opt/velmora\\update_service", "/opt"},
        {"/update_service", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folderOfPath(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace velmora
