// Files held by an advisory lock while in use: a locked creation never takes over a file that
// exists, and a removal of unlocked files leaves everything that is held, or is not a plain file
// under that name.
#include <sys/stat.h>

#include "filesystem/file_lock.h"
#include "filesystem_fixture.h"
#include "support/locked_elsewhere.h"

namespace velmora {
namespace {

using LockedFileTest = testing::FilesystemFixture<>;

TEST_F(LockedFileTest, ACreatedFileIsNewEmptyAndHeldUntilItsLockGoes) {
    const std::string file = path("new.part");
    auto [outcome, lock] = await<LockedCreation, std::unique_ptr<FileLock>>(
        [&](auto done) { fs_->createLocked(file, done); });
    ASSERT_EQ(outcome, LockedCreation::Created);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->locked());
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_FALSE(test::LockedElsewhere(file).locked());
    auto [kept] = await<bool>([&](auto done) { fs_->removeUnlocked(file, done); });
    EXPECT_FALSE(kept);
    EXPECT_TRUE(std::filesystem::exists(file));
    lock.reset();
    EXPECT_TRUE(test::LockedElsewhere(file).locked());
}

TEST_F(LockedFileTest, ACreationNeverTakesOverWhatIsThere) {
    writeText(path("theirs"), "theirs");
    std::filesystem::create_directory(path("folder"));
    std::filesystem::create_symlink(path("nowhere"), path("dangling"));
    struct Case {
        const char* name;
        LockedCreation outcome;
    };
    const Case cases[] = {
        {"theirs", LockedCreation::NameTaken},
        {"folder", LockedCreation::NameTaken},
        {"dangling", LockedCreation::NameTaken},
        {"missing/inside", LockedCreation::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [outcome, lock] = await<LockedCreation, std::unique_ptr<FileLock>>(
            [&](auto done) { fs_->createLocked(path(c.name), done); });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_FALSE(lock);
    }
    EXPECT_EQ(readText(path("theirs")), "theirs");
    EXPECT_FALSE(std::filesystem::exists(path("nowhere")));
}

// Only a plain file under its own name that no one holds goes; a link named like it is not
// followed (its target stays), nor is a pipe opened to wait for a writer.
TEST_F(LockedFileTest, OnlyAPlainFileThatNoOneHoldsIsRemoved) {
    writeText(path("free"), "left over");
    writeText(path("held"), "being written");
    writeText(path("pointed-at"), "a person's file");
    std::filesystem::create_symlink(path("pointed-at"), path("link"));
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(path("folder"));
    test::LockedElsewhere writer(path("held"));
    ASSERT_TRUE(writer.locked());
    struct Case {
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        {"free", true},  {"held", false},   {"link", false},
        {"pipe", false}, {"folder", false}, {"missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [removed] = await<bool>([&](auto done) { fs_->removeUnlocked(path(c.name), done); });
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path(c.name))),
                  !c.removed && std::string(c.name) != "missing");
    }
    EXPECT_EQ(readText(path("held")), "being written");
    EXPECT_EQ(readText(path("pointed-at")), "a person's file");
}

}  // namespace
}  // namespace velmora
