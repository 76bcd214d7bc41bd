// Temporary names beside a target: their form and length, and which leftovers the first
// transfer into a folder removes (real files, the real file layer, real processes).
#include "filesystem/part_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "filesystem_fixture.h"
#include "support/locked_elsewhere.h"
#include "support/part_files.h"

namespace velmora {
namespace {

using PartFileTest = testing::FilesystemFixture<>;

// The id of a process that has ended (and been reaped): no process has it now.
std::uint32_t endedProcessId() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<std::uint32_t>(child);
}

// Whether a lock on `path` could be taken now (nothing else holds one).
bool lockableNow(const std::string& path) {
    return test::LockedElsewhere(path).locked();
}

TEST(PartFileName, FitsEveryTargetAndNamesItsMaker) {
    struct Case {
        const char* title;
        std::string target;
        std::string stem;  // what the name keeps of the target's name
    };
    const std::string umlauts = std::string(63, 'u') + "\xc3\xbc" + "x";  // ü across byte 64
    const Case cases[] = {
        {"short", "a", "a"},
        {"with dots", "report.2026.pdf", "report.2026.pdf"},
        {"64 bytes", std::string(64, 's'), std::string(64, 's')},
        {"250 bytes", std::string(250, 'n'), std::string(64, 'n')},
        {"255 bytes", std::string(251, 'n') + ".pdf", std::string(64, 'n')},
        {"UTF-8 across the cut", umlauts, std::string(63, 'u')},
        {"a leading dot", ".hidden", ".hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string name = PartFile::nameFor(c.target, 4242, 7);
        EXPECT_LE(name.size(), 1 + PartFile::kLongestStem + 1 + 24 + 13);
        EXPECT_LE(name.size(), static_cast<std::size_t>(NAME_MAX));
        EXPECT_TRUE(name.starts_with("." + c.stem +
                                     ".00001092"
                                     "00000007"))
            << name;
        EXPECT_TRUE(name.ends_with(".velmora-part")) << name;
        EXPECT_EQ(PartFile::makerOf(name), 4242u);
        EXPECT_NE(PartFile::nameFor(c.target, 4242, 8), name);
        EXPECT_NE(PartFile::nameFor(c.target, 4243, 7), name);
    }
}

TEST(PartFileName, NamesThatThisCodeDidNotMakeAreNotItsOwn) {
    const std::string made = PartFile::nameFor("notes.txt", 77, 1);
    std::string flipped = made;
    flipped[flipped.size() - 14] = flipped[flipped.size() - 14] == '0' ? '1' : '0';
    std::string upper = made;
    for (std::size_t i = upper.size() - 37; i < upper.size() - 13; ++i)
        upper[i] = static_cast<char>(std::toupper(upper[i]));
    const std::string others[] = {
        "notes.txt.velmora-part",
        ".notes.txt.velmora-part",
        "notes.txt",
        made.substr(1),                   // without the leading dot
        made.substr(0, made.size() - 1),  // suffix cut
        flipped,                          // check value does not hold
        upper,                            // hex in upper case
        "." + std::string(65, 'x') + made.substr(made.size() - 38),
        ".velmora-part",
        "",
    };
    EXPECT_EQ(PartFile::makerOf(made), 77u);
    for (const std::string& name : others) {
        EXPECT_FALSE(PartFile::makerOf(name)) << name;
    }
}

TEST(PartFileName, TwoTransfersToOneTargetWriteBesideItUnderTwoNames) {
    for (const std::string target : {"/tmp/out/file.bin", "/tmp/out\\file.bin", "file.bin"}) {
        SCOPED_TRACE(target);
        auto first = PartFile::beside(target);
        auto second = PartFile::beside(target);
        EXPECT_NE(first->path(), second->path());
        const std::string folder = target == "file.bin" ? "" : "/tmp/out/";
        for (const auto& part : {first, second}) {
            EXPECT_EQ(part->target(), target);
            ASSERT_TRUE(part->path().starts_with(folder + ".file.bin."));
            EXPECT_EQ(part->path().find('/', folder.size()), std::string::npos);
            EXPECT_EQ(PartFile::makerOf(part->path().substr(folder.size())),
                      static_cast<std::uint32_t>(::getpid()));
        }
    }
}

// The first transfer into a folder removes what ended transfers left there, and nothing else:
// not the files of a transfer still writing in this process or in another running process,
// not a person's files that merely look alike.
TEST_F(PartFileTest, TheFirstTransferIntoAFolderRemovesOnlyLeftovers) {
    const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
    const std::uint32_t ended = endedProcessId();
    const std::uint32_t running = static_cast<std::uint32_t>(::getppid());
    auto writing = PartFile::beside(dir_ + "/busy.bin");
    const std::string writingName = writing->path().substr(dir_.size() + 1);
    std::string forged = PartFile::nameFor("x", ended, 1);
    forged[forged.size() - 14] = forged[forged.size() - 14] == '0' ? '1' : '0';
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {PartFile::nameFor("target.bin", ended, 1), true},
        {PartFile::nameFor("target.bin", ended, 2), true},
        {PartFile::nameFor("other.bin", ended, 9), true},
        {PartFile::nameFor(std::string(255, 'l'), ended, 3), true},
        // Of this process, but held by no transfer (one whose removal failed, say).
        {PartFile::nameFor("target.bin", self, 0xFFFFFF00u), true},
        {PartFile::nameFor("target.bin", running, 1), false},
        {writingName, false},
        {forged, false},
        {"target.bin.velmora-part", false},
        {".target.bin.velmora-part", false},
        {"target.bin", false},
    };
    for (const Case& c : cases) {
        std::ofstream(dir_ + "/" + c.name) << "partial";
    }
    const std::string inner = dir_ + "/inner";
    std::filesystem::create_directory(inner);
    const std::string deeper = PartFile::nameFor("target.bin", ended, 4);
    std::ofstream(inner + "/" + deeper) << "partial";

    auto part = PartFile::beside(dir_ + "/target.bin");
    auto [made] = await<bool>([&](auto done) { part->prepare(*fs_, done); });
    ASSERT_TRUE(made);
    for (const Case& c : cases) {
        EXPECT_EQ(std::filesystem::exists(dir_ + "/" + c.name), !c.removed) << c.name;
    }
    // Only the target's own folder is swept.
    EXPECT_TRUE(std::filesystem::exists(inner + "/" + deeper));
    // Its own file is created after the sweep; the move puts it in place.
    std::ofstream(part->path()) << "whole";
    auto [moved] = await<bool>([&](auto done) { part->commit(*fs_, done); });
    EXPECT_TRUE(moved);
    std::ifstream target(dir_ + "/target.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "whole");
}

// A process id means nothing to a process of another pid namespace sharing the folder: there
// the name of a live transfer's file may carry an id that names no process, or this very one.
// The sweep keeps every file that a transfer holds, whatever its name says, and still removes
// those that no one holds.
TEST_F(PartFileTest, TheSweepKeepsWhatATransferElsewhereHolds) {
    const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
    const std::uint32_t ended = endedProcessId();
    struct Case {
        const char* title;
        std::string name;
        bool held;
    };
    const Case cases[] = {
        {"held, of an id that names no process", PartFile::nameFor("a.bin", ended, 1), true},
        {"held, of this process's id", PartFile::nameFor("a.bin", self, 0xFFFFFF10u), true},
        {"left, of an id that names no process", PartFile::nameFor("b.bin", ended, 2), false},
        {"left, of this process's id", PartFile::nameFor("b.bin", self, 0xFFFFFF11u), false},
    };
    std::vector<std::unique_ptr<test::LockedElsewhere>> holders;
    for (const Case& c : cases) {
        writeText(path(c.name), "partial");
        if (c.held) {
            holders.push_back(std::make_unique<test::LockedElsewhere>(path(c.name)));
            ASSERT_TRUE(holders.back()->locked()) << c.title;
        }
    }
    auto part = PartFile::beside(path("a.bin"));
    auto [made] = await<bool>([&](auto done) { part->prepare(*fs_, done); });
    ASSERT_TRUE(made);
    for (const Case& c : cases) {
        EXPECT_EQ(std::filesystem::exists(path(c.name)), c.held) << c.title;
    }
}

// The temporary file is made by the transfer and held from then until it is in place, so no
// sweep anywhere takes it in between; the file in place is held by no one.
TEST_F(PartFileTest, ATemporaryFileIsHeldFromItsMakingUntilItIsInPlace) {
    auto part = PartFile::beside(path("held.bin"));
    EXPECT_FALSE(std::filesystem::exists(part->path()));
    auto [made] = await<bool>([&](auto done) { part->prepare(*fs_, done); });
    ASSERT_TRUE(made);
    EXPECT_EQ(std::filesystem::file_size(part->path()), 0u);
    EXPECT_FALSE(lockableNow(part->path()));
    const std::string whole = "whole";
    auto [written] = await<bool>([&](auto done) {
        part->write(*fs_, bytes(whole), static_cast<std::uint32_t>(whole.size()), done);
    });
    ASSERT_TRUE(written);
    EXPECT_FALSE(lockableNow(part->path()));
    auto [moved] = await<bool>([&](auto done) { part->commit(*fs_, done); });
    ASSERT_TRUE(moved);
    EXPECT_EQ(readText(path("held.bin")), "whole");
    EXPECT_TRUE(lockableNow(path("held.bin")));
}

// The temporary file opens through the open file that holds its lock (a share that enforces
// locks refuses I/O from any other): closing what was opened leaves the lock with the transfer
// until the move, and a file still open after the move holds the lock too, as the lock's own
// open file does. Once moved, the temporary file opens no more, and nothing is made at its name.
TEST_F(PartFileTest, TheTemporaryFileOpensThroughTheOpenFileThatHoldsItsLock) {
    auto part = PartFile::beside(path("shared.bin"));
    auto [made] = await<bool>([&](auto done) { part->prepare(*fs_, done); });
    ASSERT_TRUE(made);
    auto openThroughLock = [&] {
        auto [file] = await<std::unique_ptr<File>>(
            [&](auto done) { part->open(*fs_, kReadWriteAccess, done); });
        return std::shared_ptr<File>(std::move(file));
    };
    const std::string whole = "whole";
    auto written = openThroughLock();
    ASSERT_TRUE(written);
    auto [ok] = await<bool>([&](auto done) { written->write(0, bytes(whole), 5, done); });
    ASSERT_TRUE(ok);
    auto [closed] = await<bool>([&](auto done) { written->close(done); });
    ASSERT_TRUE(closed);
    EXPECT_FALSE(lockableNow(part->path()));

    auto stillOpen = openThroughLock();
    ASSERT_TRUE(stillOpen);
    auto [moved] = await<bool>([&](auto done) { part->commit(*fs_, done); });
    ASSERT_TRUE(moved);
    EXPECT_FALSE(lockableNow(path("shared.bin")));
    auto [closedLate] = await<bool>([&](auto done) { stillOpen->close(done); });
    ASSERT_TRUE(closedLate);
    EXPECT_TRUE(lockableNow(path("shared.bin")));
    EXPECT_EQ(readText(path("shared.bin")), "whole");

    EXPECT_FALSE(openThroughLock());
    EXPECT_FALSE(std::filesystem::exists(part->path()));
}

// Two processes of two pid namespaces can have the same id and count, and so make the same
// name for one target: the second passes over the name, and never writes, moves or removes the
// first one's file.
TEST_F(PartFileTest, ANameAnotherProcessMadeIsPassedOver) {
    auto part = PartFile::beside(path("twin.bin"));
    const std::string theirs = part->path();
    writeText(theirs, "theirs");
    test::LockedElsewhere other(theirs);
    ASSERT_TRUE(other.locked());
    auto [made] = await<bool>([&](auto done) { part->prepare(*fs_, done); });
    ASSERT_TRUE(made);
    EXPECT_NE(part->path(), theirs);
    EXPECT_EQ(PartFile::makerOf(part->path().substr(dir_.size() + 1)),
              static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(writeFile(part->path(), "ours"));
    auto [moved] = await<bool>([&](auto done) { part->commit(*fs_, done); });
    ASSERT_TRUE(moved);
    EXPECT_EQ(readText(path("twin.bin")), "ours");
    EXPECT_EQ(readText(theirs), "theirs");
}

// Where no file could be made, a transfer has nothing to move or remove: the name stays free
// of anything it does.
TEST_F(PartFileTest, NothingMadeIsNothingToMoveOrRemove) {
    auto part = PartFile::beside(path("missing/file.bin"));
    auto [made] = await<bool>([&](auto done) { part->prepare(*fs_, done); });
    EXPECT_FALSE(made);
    std::filesystem::create_directory(path("missing"));
    writeText(part->path(), "another's");
    auto [moved] = await<bool>([&](auto done) { part->commit(*fs_, done); });
    EXPECT_FALSE(moved);
    auto [removed] = await<bool>([&](auto done) { part->discard(*fs_, done); });
    EXPECT_FALSE(removed);
    EXPECT_EQ(readText(part->path()), "another's");
    EXPECT_FALSE(std::filesystem::exists(path("missing/file.bin")));
}

TEST_F(PartFileTest, AMoveThatFailsTakesTheTemporaryFileAlong) {
    std::filesystem::create_directories(dir_ + "/blocked/inside");
    auto part = PartFile::beside(dir_ + "/blocked");
    auto [made] = await<bool>([&](auto done) { part->prepare(*fs_, done); });
    ASSERT_TRUE(made);
    std::ofstream(part->path()) << "whole";
    auto [moved] = await<bool>([&](auto done) { part->commit(*fs_, done); });
    EXPECT_FALSE(moved);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/blocked/inside"));
    EXPECT_EQ(test::partFilesIn(dir_), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora
