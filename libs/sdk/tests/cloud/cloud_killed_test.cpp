// A process killed in the middle of a batch: the cache file keeps the last committed batch and
// its status, so the next session resumes from there and the server replays the rest.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/command_output.h"
#include "tree_fixture.h"

namespace velmora::testing {
namespace {

std::shared_ptr<MutableNodeData> folderNode(std::uint64_t id, std::uint64_t parent) {
    return makeNode(id, parent, parent == 0 ? kNodeCloudDrive : kNodeFolder,
                    "n" + std::to_string(id), 1 << FilesystemData::kRootShift);
}

// Runs in the forked child: one committed batch, then a second one whose rows are written but
// never committed, then the process dies without any clean-up.
[[noreturn]] void runAndDie(const std::string& folder) {
    spdlog::set_level(spdlog::level::off);
    CloudFixture f(true, folder);
    f.initialize("killed-session", 5);
    auto batch = [&f](std::uint64_t status, std::vector<std::uint64_t> ids) {
        f.onLoop([&f] {
            f.cloud().beginTransaction();
            return 0;
        });
        for (std::uint64_t id : ids) {
            f.store(folderNode(id, id == 1 ? 0 : 1));
        }
        if (status != 0) {
            f.call<>([status](Cloud& cloud, auto done) {
                cloud.endTransaction(status, [done] { done(); });
            });
        }
    };
    batch(100, {1, 10, 11});
    batch(0, {12, 13});  // written inside the open transaction, never committed
    ::raise(SIGKILL);
    ::_exit(1);
}

TEST(CloudKilledMidBatch, TheFileKeepsTheLastCommittedBatch) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not follow a child that starts threads after fork";
#endif
    test::TempFolder folder;
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        runAndDie(folder.path().string());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const std::string file = folder.file("cloud-v27-killed-s");
    EXPECT_EQ(test::commandOutput("sqlite3 '" + file +
                                  "' 'SELECT status FROM account; SELECT group_concat(id) FROM "
                                  "(SELECT id FROM nodes ORDER BY id)'"),
              "100\n1,10,11\n");
    CloudFixture f(true, folder.path().string());
    f.initialize("killed-session", 5);
    EXPECT_TRUE(f.onLoop([&f] { return f.cloud().isCacheAvailable(); }));
    EXPECT_EQ(f.onLoop([&f] { return f.cloud().getAccountStatus(); }), 100u);
    EXPECT_TRUE(std::get<0>(f.call<bool>([](Cloud& cloud, auto done) { cloud.loadCache(done); })));
    EXPECT_EQ(f.children(1)->size(), 2u);
}

}  // namespace
}  // namespace velmora::testing
