// Files written under a temporary name beside their target, as a caller meets them: targets
// whose names are as long as the file system allows, two files of one name in one folder, the
// leftovers of a process killed while it wrote, and a folder shared with a process of another
// pid namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "public_actions_fixture.h"
#include "support/held_answer.h"
#include "support/locked_elsewhere.h"
#include "support/part_files.h"
#include "support/zip_readers.h"

extern char** environ;

namespace velmora::test {
namespace {

class TemporaryFilesTest : public PublicActionsFixture {
protected:
    // A file name of exactly `bytes` bytes.
    static std::string nameOf(std::size_t bytes, const std::string& ending) {
        return std::string(bytes - ending.size(), 'n') + ending;
    }
    // A single UPLOAD of `content` from `path` into `parent`; the new node's id.
    std::uint64_t uploadInto(std::uint64_t parent, const std::string& path, const Bytes& content) {
        writeBytes(path, content);
        const auto before = cloud.nodes();
        auto upload = make(ActionType::UPLOAD, [&](auto& x) {
            x.setText5(path);
            x.setNodeId3(parent);
        });
        execute(*a, upload);
        EXPECT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
        return added(before, kNodeFile, parent);
    }
    // The metadata blob `content` stored for `node` under key 1, known to device b.
    void giveMetadata(std::uint64_t node, const Bytes& content) {
        const auto source = local.file("metadata-source");
        writeBytes(source, content);
        auto up = make(ActionType::UPLOAD_METADATA, [&](auto& x) {
            x.setNodeId2(node);
            x.setText5(source);
            x.setNumber1(1);
        });
        execute(*a, up);
        ASSERT_TRUE(up->getError().isSuccess()) << up->getErrorName();
        ASSERT_TRUE(polled([&] {
            auto known = nodeOf(*b, node);
            return known && known->hasMetadataValue(1);
        }));
    }
};

// Every kind of download reaches a target whose name is 250 or 255 bytes long (the most a name
// may have), and leaves nothing else beside it.
TEST_F(TemporaryFilesTest, TargetsWithTheLongestNamesAreReached) {
    const Bytes content = patternedBytes(1048576 + 77, 71);
    auto node = uploadFile("long.bin", content);
    ASSERT_TRUE(node);
    const Bytes thumbnail = patternedBytes(300, 72);
    giveMetadata(node->getId(), thumbnail);
    for (const std::size_t length : {250u, 255u}) {
        struct Case {
            const char* kind;
            ActionType type;
            std::string text5;   // what the caller names
            std::string target;  // the file that appears
        };
        const fs::path folder = target.path() / std::to_string(length);
        const std::vector<Case> cases = {
            {"file", ActionType::DOWNLOAD, "", nameOf(length, ".bin")},
            {"zip", ActionType::DOWNLOAD_ZIP, nameOf(length - 4, ".bin"),
             nameOf(length - 4, ".bin") + ".zip"},
            {"metadata", ActionType::DOWNLOAD_METADATA, "", nameOf(length, ".jpg")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(length) + " " + c.kind);
            const fs::path into = folder / c.kind;
            fs::create_directories(into);
            auto download = make(c.type, [&](auto& x) {
                x.setNodeId2(node->getId());
                x.setText5((into / (c.text5.empty() ? c.target : c.text5)).string());
                if (c.type == ActionType::DOWNLOAD_METADATA)
                    x.setNumber1(1);
            });
            execute(*b, download);
            EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
            const std::string written = (into / c.target).string();
            EXPECT_EQ(entries(into), std::vector<std::string>{c.target});
            if (c.type == ActionType::DOWNLOAD_ZIP) {
                const std::string tested = commandOutput("unzip -t '" + written + "' 2>&1");
                EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
                EXPECT_EQ(pythonZipReading(written, "--summary"),
                          "count=1\nall-descriptors=ok\nall-read=ok\n");
                EXPECT_TRUE(javaZipReading(written).ends_with("\njava-count=1\n"));
            } else {
                EXPECT_EQ(readBytes(written), c.type == ActionType::DOWNLOAD ? content : thumbnail);
            }
        }
    }
}

// A folder holding two files of one name downloads without an error: both are written, each
// under a temporary name of its own, and the one moved into place last is the file there (a
// download replaces an existing target), whole.
TEST_F(TemporaryFilesTest, TwoFilesOfOneNameInAFolderDownloadWithoutAnError) {
    const auto pair = add(*a, drive, "pair");
    ASSERT_NE(pair, 0u);
    fs::create_directories(local.path() / "one");
    fs::create_directories(local.path() / "two");
    const Bytes first = patternedBytes(2 * 1048576 + 1, 73);
    const Bytes second = patternedBytes(2 * 1048576 + 9, 74);
    ASSERT_NE(uploadInto(pair, local.file("one/twin"), first), 0u);
    ASSERT_NE(uploadInto(pair, local.file("two/twin"), second), 0u);
    ASSERT_TRUE(caughtUp(*b));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const fs::path into = target.path() / ("round" + std::to_string(round));
        fs::create_directories(into);
        auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
            x.setNodeId2(pair);
            x.setText5((into / "pair").string());
        });
        execute(*b, download);
        EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
        EXPECT_EQ(download->getNumber3(), 0);
        EXPECT_EQ(entries(into), (std::vector<std::string>{"pair", "pair/twin"}));
        const Bytes got = readBytes((into / "pair" / "twin").string());
        EXPECT_TRUE(got == first || got == second) << got.size() << " bytes";
    }
}

// What a process leaves when it is killed while writing a download: the temporary file, named
// and filled as a download does it.
class KilledWriter {
public:
    KilledWriter(const std::string& target, std::size_t bytes) {
#ifdef VELMORA_PART_FILE_WRITER
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string size = std::to_string(bytes);
        char* argv[] = {const_cast<char*>(VELMORA_PART_FILE_WRITER),
                        const_cast<char*>(target.c_str()), const_cast<char*>(size.c_str()),
                        nullptr};
        pid_t child = 0;
        const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned == 0) {
            // The path comes once the bytes are written; the child then waits to be killed.
            FILE* reading = ::fdopen(out[0], "r");
            char line[4096] = {};
            if (std::fgets(line, sizeof line, reading))
                path = std::string(line, std::strcspn(line, "\n"));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            std::fclose(reading);
        } else {
            ::close(out[0]);
        }
#else
        (void)target;
        (void)bytes;
#endif
    }
    std::string path;
    bool killed = false;
};

// Processes killed while writing leave their temporary files; the next download into that
// folder removes every one of them, of its target and of others, and nothing that only looks
// like them.
TEST_F(TemporaryFilesTest, TheNextDownloadRemovesWhatKilledOnesLeft) {
#ifndef VELMORA_PART_FILE_WRITER
    GTEST_SKIP() << "built without the writer program";
#endif
    const Bytes content = patternedBytes(1048576 + 5, 75);
    auto node = uploadFile("kept.bin", content);
    ASSERT_TRUE(node);
    const fs::path into = target.path() / "downloads";
    fs::create_directories(into);
    const std::string kept = (into / "kept.bin").string();
    std::vector<std::string> leftovers;
    for (const std::string& name : {kept, kept, kept, (into / "other.bin").string()}) {
        KilledWriter writer(name, 300000);
        ASSERT_TRUE(writer.killed);
        ASSERT_TRUE(fs::exists(writer.path)) << writer.path;
        EXPECT_EQ(fs::file_size(writer.path), 300000u);
        leftovers.push_back(fs::path(writer.path).filename().string());
    }
    std::sort(leftovers.begin(), leftovers.end());
    EXPECT_EQ(partFilesIn(into), leftovers);
    // A person's files that merely look like them.
    for (const std::string name : {"kept.bin.velmora-part", ".kept.bin.velmora-part"}) {
        writeBytes((into / name).string(), patternedBytes(10, 1));
    }

    auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
        x.setNodeId2(node->getId());
        x.setText5(kept);
    });
    execute(*b, download);
    ASSERT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(readBytes(kept), content);
    EXPECT_EQ(entries(into), (std::vector<std::string>{".kept.bin.velmora-part", "kept.bin",
                                                       "kept.bin.velmora-part"}));
    EXPECT_TRUE(log.contains(spdlog::level::info, "[fs] Removing the leftover temporary file " +
                                                      (into / leftovers[0]).string()));
}

// Runs `args` in a pid namespace of its own (`unshare --pid --fork`, where it is process 1), as a
// sandboxed app or a container runs; its exit status, or -1 when it could not be run there.
int runInOwnPidNamespace(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"unshare", "--pid", "--fork"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, "unshare", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A download writes into a folder that a process of another pid namespace shares (two
// sandboxed instances of an app, a container sharing a Downloads folder), and that process
// makes its first transfer into the folder meanwhile. A process id means nothing across the
// two, and both may have the same small one: the files of transfers still writing are kept,
// whichever id their names carry, and the download ends whole; what a killed process left is
// still removed.
TEST_F(TemporaryFilesTest, AFirstTransferInAnotherPidNamespaceKeepsADownloadInFlight) {
#ifndef VELMORA_PART_FILE_WRITER
    GTEST_SKIP() << "built without the writer program";
#else
    if (runInOwnPidNamespace({"true"}) != 0)
        GTEST_SKIP() << "this machine refuses a new pid namespace (unshare --pid --fork)";
    const std::int64_t chunk = 1048576;
    const Bytes content = patternedBytes(static_cast<std::size_t>(chunk + chunk / 2), 76);
    auto node = uploadFile("shared.bin", content);
    ASSERT_TRUE(node);
    const fs::path into = target.path() / "shared";
    fs::create_directories(into);
    const std::string downloaded = (into / "shared.bin").string();

    // The download writes its first chunk, then waits for its second.
    HeldAnswer second;
    storage.script(LoopbackTransferStorage::kDownload, chunk, {second.fault()});
    auto download = make(ActionType::DOWNLOAD, [&](auto& x) {
        x.setNodeId2(node->getId());
        x.setText5(downloaded);
    });
    b->start(download);
    ASSERT_TRUE(second.waitHeld());
    std::vector<std::string> writing;
    ASSERT_TRUE(polled([&] {
        writing = partFilesIn(into);
        return writing.size() == 1 &&
               fs::file_size(into / writing[0]) == static_cast<std::uintmax_t>(chunk);
    }));
    // A download of a sandboxed app, process 1 in its namespace as the process below is in its
    // own; and what a killed process left.
    const std::string sandboxedName = PartFile::nameFor("sandboxed.bin", 1, 1);
    writeBytes((into / sandboxedName).string(), patternedBytes(1000, 77));
    LockedElsewhere sandboxed((into / sandboxedName).string());
    ASSERT_TRUE(sandboxed.locked());
    KilledWriter killed((into / "killed.bin").string(), 1000);
    ASSERT_TRUE(killed.killed);
    ASSERT_TRUE(fs::exists(killed.path));

    ASSERT_EQ(runInOwnPidNamespace(
                  {VELMORA_PART_FILE_WRITER, (into / "other.bin").string(), "1000", "move"}),
              0);
    EXPECT_EQ(readBytes((into / "other.bin").string()), Bytes(1000, 'm'));
    EXPECT_FALSE(fs::exists(killed.path));
    EXPECT_TRUE(fs::exists(into / writing[0]));
    EXPECT_TRUE(fs::exists(into / sandboxedName));

    second.release();
    b->await(download, std::chrono::seconds(120));
    EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(readBytes(downloaded), content);
    EXPECT_EQ(partFilesIn(into), std::vector<std::string>{sandboxedName});
#endif
}

}  // namespace
}  // namespace velmora::test
