// Temporary names beside a target: their form and length, and which leftovers the first
// transfer into a folder removes (real files, the real file layer, real processes).
#include "filesystem/part_file.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "filesystem_fixture.h"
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
    await<>([&](auto done) { part->prepare(*fs_, done); });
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

TEST_F(PartFileTest, AMoveThatFailsTakesTheTemporaryFileAlong) {
    std::filesystem::create_directories(dir_ + "/blocked/inside");
    auto part = PartFile::beside(dir_ + "/blocked");
    await<>([&](auto done) { part->prepare(*fs_, done); });
    std::ofstream(part->path()) << "whole";
    auto [moved] = await<bool>([&](auto done) { part->commit(*fs_, done); });
    EXPECT_FALSE(moved);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/blocked/inside"));
    EXPECT_EQ(test::partFilesIn(dir_), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmora
