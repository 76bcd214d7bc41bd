#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using State = FolderLock::State;

bool isEmptyFolder(const fs::path& folder) {
    return fs::is_directory(folder) && fs::directory_iterator(folder) == fs::directory_iterator();
}

// Two locks in one process stand for two processes: flock conflicts between open folders, not
// between pids.
TEST(FolderLock, SecondHolderIsRefusedUntilTheFirstReleases) {
    test::TempFolder root;
    const fs::path installation = root.path() / "installation";
    const fs::path other = root.path() / "other";
    fs::create_directories(installation);
    fs::create_directories(other);
    {
        FolderLock first(installation.string());
        ASSERT_EQ(first.state(), State::Owned);
        EXPECT_EQ(first.error(), 0);
        const FolderLock second(installation.string());
        EXPECT_EQ(second.state(), State::HeldElsewhere);
        EXPECT_EQ(second.error(), 0);
        // Another name of the same folder is the same lock; another folder is another lock.
        EXPECT_EQ(FolderLock((installation / ".").string()).state(), State::HeldElsewhere);
        EXPECT_EQ(FolderLock(other.string()).state(), State::Owned);
        // The lock puts nothing into the folder it guards.
        EXPECT_TRUE(isEmptyFolder(installation));
    }
    EXPECT_EQ(FolderLock(installation.string()).state(), State::Owned);
    EXPECT_TRUE(isEmptyFolder(installation));
}

TEST(FolderLock, WhatIsNoFolderCannotBeLocked) {
    test::TempFolder root;
    std::ofstream(root.file("file")) << "not a folder";
    fs::create_symlink(root.file("file"), root.file("link-to-file"));
    const struct {
        const char* name;
        std::string path;
        int error;
    } cases[] = {
        {"missing", root.file("missing"), ENOENT},
        {"empty path", "", ENOENT},
        {"regular file", root.file("file"), ENOTDIR},
        {"link to a regular file", root.file("link-to-file"), ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FolderLock lock(c.path);
        EXPECT_EQ(lock.state(), State::Unavailable);
        EXPECT_EQ(lock.error(), c.error);
    }
}

}  // namespace
}  // namespace velmora
