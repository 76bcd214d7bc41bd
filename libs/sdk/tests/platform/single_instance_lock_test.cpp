/*
 * Tests SingleInstanceLock, which ties a lock name to one lock file inside a folder and reports
 * State::Owned, State::HeldElsewhere or State::Unavailable when it is built. Ownership lasts as
 * long as the object lives, and also ends when the holding process dies. The tests cover a second
 * holder being refused, a symbolic link, a directory, an empty folder, a missing folder or another
 * user's file being turned down, how a name maps to a file path, and the constructor that uses the
 * user's runtime folder.
 */
#include "platform/single_instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/runtime_folder.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

using State = SingleInstanceLock::State;
// Every test gets its own TempFolder, so tests that share this name never share a lock file.
constexpr const char* kName = "VelmoraUpdateServicealice";

TEST(SingleInstanceLock, SecondHolderIsRefusedUntilTheFirstReleases) {
    test::TempFolder folder;
    const std::string dir = folder.path().string();
    {
        SingleInstanceLock first(dir, kName);
        ASSERT_EQ(first.state(), State::Owned);
        // A second lock in the same process is refused too. The temporary is destroyed at the end
        // of the full expression, so it does not hold the name for the lines that follow.
        EXPECT_EQ(SingleInstanceLock(dir, kName).state(), State::HeldElsewhere);
        // Another user's lock name is another lock.
        EXPECT_EQ(SingleInstanceLock(dir, "VelmoraUpdateServicebob").state(), State::Owned);

        struct stat st {};
        ASSERT_EQ(::stat(SingleInstanceLock::lockFilePath(dir, kName).c_str(), &st), 0);
        // Masking with 0777 drops the file-type bits, which leaves only the permissions: read and
        // write for the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Leaving the scope destroys `first`, and only then can the name be owned again.
    EXPECT_EQ(SingleInstanceLock(dir, kName).state(), State::Owned);
}

TEST(SingleInstanceLock, IsReleasedWhenTheHolderDies) {
    test::TempFolder folder;
    const std::string dir = folder.path().string();
    // A one-byte pipe from the child to the parent. The parent checks for HeldElsewhere only after
    // the child reports that it holds the lock, so the two processes cannot race.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        SingleInstanceLock lock(dir, kName);
        const char owned = lock.state() == State::Owned ? '1' : '0';
        (void)!::write(ready[1], &owned, 1);
        ::sleep(60);  // killed long before; the bound only keeps a lost child from lingering
        ::_exit(0);
    }
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    // Waits at most 30 seconds for the child's byte, so a child that never reports fails the test
    // instead of hanging it.
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << "child never reported";
    char owned = 0;
    ASSERT_EQ(::read(ready[0], &owned, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(owned, '1');
    EXPECT_EQ(SingleInstanceLock(dir, kName).state(), State::HeldElsewhere);

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // SIGKILL runs no destructors, so getting Owned on the next line shows that the lock ends with
    // the process and not with cleanup code.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SingleInstanceLock(dir, kName).state(), State::Owned);
}

TEST(SingleInstanceLock, UnsafeLockFilesAreRefusedAndLeftAlone) {
    test::TempFolder folder;
    const std::string dir = folder.path().string();
    const std::string path = SingleInstanceLock::lockFilePath(dir, kName);
    namespace fs = std::filesystem;

    // A symbolic link is not followed: its target is neither created nor locked.
    fs::create_symlink(folder.file("target"), path);
    // The symlink case and the directory case both give Unavailable, and the path is removed after
    // each so the next case starts clean.
    EXPECT_EQ(SingleInstanceLock(dir, kName).state(), State::Unavailable);
    EXPECT_FALSE(fs::exists(folder.file("target")));
    fs::remove(path);

    fs::create_directory(path);
    EXPECT_EQ(SingleInstanceLock(dir, kName).state(), State::Unavailable);
    fs::remove(path);

    // An empty folder string and a folder that does not exist both give Unavailable. The folder is
    // not created.
    EXPECT_EQ(SingleInstanceLock("", kName).state(), State::Unavailable);
    EXPECT_EQ(SingleInstanceLock(folder.file("missing"), kName).state(), State::Unavailable);

    // Only root can chown a file to another uid, so for any other user this case is skipped.
    if (::geteuid() == 0) {
        // A lock file of another user could be held by that user forever.
        std::ofstream{path};
        ASSERT_EQ(::chown(path.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(SingleInstanceLock(dir, kName).state(), State::Unavailable);
    }
}

TEST(SingleInstanceLock, LockFileStaysInsideItsFolder) {
    EXPECT_EQ(SingleInstanceLock::lockFilePath("/run/user/1000", "VelmoraUpdateServicealice"),
              "/run/user/1000/VelmoraUpdateServicealice.lock");
    // Slashes become underscores while the dots stay, so "a/../b" stays one file name inside the
    // folder.
    EXPECT_EQ(SingleInstanceLock::lockFilePath("/run/user/1000", "a/../b"),
              "/run/user/1000/a_.._b.lock");
}

TEST(SingleInstanceLock, DefaultFolderWorks) {
    // The user's real runtime folder: a name no real instance uses.
    const std::string name = "VelmoraLockTest" + std::to_string(::getpid());
    {
        // The one-argument constructor uses userRuntimeFolder(). Adding the pid to the name keeps
        // test runs that happen at the same time apart.
        SingleInstanceLock lock(name);
        ASSERT_EQ(lock.state(), State::Owned);
        EXPECT_EQ(SingleInstanceLock(name).state(), State::HeldElsewhere);
    }
    // Removes the lock file by hand so the test leaves nothing in the user's real runtime folder.
    std::filesystem::remove(SingleInstanceLock::lockFilePath(userRuntimeFolder(), name));
}

}  // namespace
}  // namespace velmora
