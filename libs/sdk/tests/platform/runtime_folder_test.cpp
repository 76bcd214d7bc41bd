/*
 * Tests userRuntimeFolder, which picks a per-user runtime folder from an XDG value, a run folder
 * named by the uid under a run base, and a fallback named velmora-<uid> under a temporary base.
 * Each case builds its folders in a fresh TempFolder and compares the chosen path; an accepted
 * fallback must end up a real folder of mode 0700, and a refused one yields an empty string.
 */
#include "platform/runtime_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/temp_folder.h"

namespace velmora {
namespace {

TEST(RuntimeFolder, PrefersThePrivateRunUserFolderAndRefusesUnsafeFallbacks) {
    const uid_t uid = ::geteuid();
    const bool root = uid == 0;
    // Any uid other than the caller's serves as the other owner; giving a folder to it takes root,
    // so those cases are skipped otherwise.
    const uid_t other = uid + 1;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const std::filesystem::path& run, const std::filesystem::path& tmp)>
            setup;
        const char* expected;  // "run", "tmp" or "" (none)
    };
    // mkdir's mode passes through the umask, so the cases that need group or other bits set them
    // afterwards with chmod.
    auto mkdir = [](const std::filesystem::path& p, mode_t mode) {
        ASSERT_EQ(::mkdir(p.c_str(), mode), 0) << p;
    };
    auto chown = [](const std::filesystem::path& p, uid_t owner) {
        // lchown changes the link or folder itself, and a group of -1 leaves the group unchanged.
        ASSERT_EQ(::lchown(p.c_str(), owner, -1), 0) << p;
    };
    const Case cases[] = {
        {"private run folder", false, [&](auto& run, auto&) { mkdir(run, 0700); }, "run"},
        {"no run folder: fallback created", false, [](auto&, auto&) {}, "tmp"},
        {"existing private fallback", false, [&](auto&, auto& tmp) { mkdir(tmp, 0700); }, "tmp"},
        {"run folder group-writable", false,
         [&](auto& run, auto&) {
             mkdir(run, 0700);
             ::chmod(run.c_str(), 0770);
         },
         "tmp"},
        {"run folder is a link to a private folder", false,
         [&](auto& run, auto& tmp) {
             // A private folder reached through a symbolic link does not count as the run folder.
             mkdir(tmp.string() + "-real", 0700);
             std::filesystem::create_directory_symlink(tmp.string() + "-real", run);
         },
         "tmp"},
        {"run folder is a file", false, [](auto& run, auto&) { std::ofstream{run}; }, "tmp"},
        {"run folder of another user", true,
         [&](auto& run, auto&) {
             mkdir(run, 0700);
             chown(run, other);
         },
         "tmp"},
        {"fallback made first by another user", true,
         [&](auto&, auto& tmp) {
             // A fallback owned by someone else is refused with no other choice left, so the
             // result is empty.
             mkdir(tmp, 0700);
             chown(tmp, other);
         },
         ""},
        {"fallback writable by others", false,
         [&](auto&, auto& tmp) {
             mkdir(tmp, 0700);
             ::chmod(tmp.c_str(), 01777);
         },
         ""},
        {"fallback is a link to a private folder", false,
         [&](auto&, auto& tmp) {
             mkdir(tmp.string() + "-real", 0700);
             std::filesystem::create_directory_symlink(tmp.string() + "-real", tmp);
         },
         ""},
        {"fallback is a file", false, [](auto&, auto& tmp) { std::ofstream{tmp}; }, ""},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root)
            continue;
        test::TempFolder folder;
        const std::filesystem::path runBase = folder.path() / "run-user";
        const std::filesystem::path tmpBase = folder.path() / "tmp";
        std::filesystem::create_directory(runBase);
        std::filesystem::create_directory(tmpBase);
        const std::filesystem::path run = runBase / std::to_string(uid);
        const std::filesystem::path tmp = tmpBase / ("velmora-" + std::to_string(uid));
        // The setup shapes the run folder and fallback before the call; both bases exist, but the
        // folders themselves only if the case made them.
        c.setup(run, tmp);
        const std::string expected = std::string(c.expected) == "run"   ? run.string()
                                     : std::string(c.expected) == "tmp" ? tmp.string()
                                                                        : "";
        EXPECT_EQ(userRuntimeFolder(uid, nullptr, runBase.string(), tmpBase.string()), expected) << c.name;
        // A chosen fallback must be a real folder of mode 0700, whether it existed or was created;
        // lstat looks at the path itself rather than a link target.
        if (std::string(c.expected) == "tmp") {
            struct stat st {};
            ASSERT_EQ(::lstat(tmp.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
        }
    }
}

// Each session, sandbox or test run can give its processes a runtime folder of their own; an
// unsafe or odd value is passed over for the usual choice.
TEST(RuntimeFolder, FollowsAPrivateXdgRuntimeDir) {
    const uid_t uid = ::geteuid();
    test::TempFolder folder;
    const std::filesystem::path runBase = folder.path() / "run-user";
    const std::filesystem::path run = runBase / std::to_string(uid);
    // This run folder, set to 0700 by the chmod after creation, is the choice whenever the XDG
    // value is passed over.
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    const std::filesystem::path xdg = folder.path() / "xdg";
    const std::filesystem::path open = folder.path() / "open";
    const std::filesystem::path link = folder.path() / "link";
    ASSERT_EQ(::mkdir(xdg.c_str(), 0700), 0);
    // open gets mode 0777 after creation, past the umask, so it is writable by others.
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ::chmod(open.c_str(), 0777);
    std::filesystem::create_directory_symlink(xdg, link);
    struct Case {
        const char* name;
        const char* xdg;
        std::string expected;
    };
    const std::string xdgText = xdg.string(), openText = open.string(), linkText = link.string();
    const std::string goneText = xdgText + "-gone";
    // Only an absolute path to a real private folder is followed; unset, empty, relative,
    // world-writable, linked or missing values all fall back to the run folder.
    const Case cases[] = {
        {"private", xdgText.c_str(), xdgText},
        {"unset", nullptr, run.string()},
        {"empty", "", run.string()},
        {"relative", "xdg", run.string()},
        {"writable by others", openText.c_str(), run.string()},
        {"a link to a private folder", linkText.c_str(), run.string()},
        {"missing", goneText.c_str(), run.string()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(userRuntimeFolder(uid, c.xdg, runBase.string(), (folder.path() / "tmp").string()),
                  c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace velmora
