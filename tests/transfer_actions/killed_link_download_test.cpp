// A folder-link download killed mid-way leaves its link session's cache file, with the names of
// the shared tree, in the caller's data folder: the next session that starts there removes it.
// The download runs in a process of its own over the loopback service and is killed with
// SIGKILL while its first chunk is held; the leftover is read with the sqlite3 command line.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "link_fixture.h"
#include "support/file_bytes.h"
#include "support/command_output.h"
#include "support/held_answer.h"
#include "support/temp_folder.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// The link fixture driven by hand, outside a test of its own: set up in a process forked before
// any thread exists, and in the test's process after the kill.
class KilledLinkDownloadRun : public LinkFixture {
public:
    void TestBody() override {}
    void start() { SetUp(); }
    void finish() { TearDown(); }

    // A visitor on `dataFolder` starts a download of a link to the sample tree and holds it at
    // its first chunk, its link session open; false when it did not get there.
    bool downloadHeld(const std::string& dataFolder, HeldAnswer& chunk) {
        visitor = std::make_unique<CloudClient>("session-visitor", master, fingerprintKey, dataFolder);
        const auto tree = uploadSampleTree();
        if (tree == 0) return false;
        storage.script(LoopbackTransferStorage::kDownload, 0, {chunk.fault()});
        startTransfer(*visitor, linkDownload(linkTo(tree), files.file("down")));
        return chunk.waitHeld();
    }
    // A visitor on `dataFolder` whose session has started.
    void visit(const std::string& dataFolder) {
        visitor = std::make_unique<CloudClient>("session-visitor", master, fingerprintKey, dataFolder);
        visitor->onLoop([] {});
    }
    void endVisit() { visitor.reset(); }
    std::string filesFolder() const { return files.path().string(); }

private:
    std::unique_ptr<CloudClient> visitor;
};

// The link sessions' cache files of the folder (every cache file but the visitor's own).
std::vector<std::string> linkCacheFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.rfind("cloud-v27-", 0) == 0 && name.rfind("cloud-v27-session-", 0) != 0) {
            found.push_back(name);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Runs in the forked process: the download held, the folder of its files told, then killed.
[[noreturn]] void downloadUntilKilled(const std::string& dataFolder, int tell) {
    KilledLinkDownloadRun run;
    run.start();
    HeldAnswer chunk;
    if (!run.downloadHeld(dataFolder, chunk)) ::_exit(2);
    const std::string told = run.filesFolder() + "\n";
    if (::write(tell, told.data(), told.size()) != static_cast<ssize_t>(told.size())) ::_exit(3);
    for (;;) ::pause();
}

TEST(KilledLinkDownload, TheNextSessionInItsFolderRemovesTheLinkSessionsFile) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not follow a child that starts threads after fork";
#endif
    TempFolder data;
    int tell[2];
    ASSERT_EQ(::pipe(tell), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::close(tell[0]);
        downloadUntilKilled(data.path().string(), tell[1]);
    }
    ::close(tell[1]);
    // Generous: the child uploads the sample tree first.
    std::string told;
    pollfd ready{tell[0], POLLIN, 0};
    char byte = 0;
    while (told.find('\n') == std::string::npos && ::poll(&ready, 1, 600000) == 1 &&
           ::read(tell[0], &byte, 1) == 1) {
        told += byte;
    }
    ::close(tell[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the download never got held: " << status;
    // The child's own copy of the sample tree goes with it; its cache files stay in `data`.
    told.pop_back();
    fs::remove_all(told);

    const auto left = linkCacheFiles(data.path().string());
    ASSERT_FALSE(left.empty());
    const std::string leftFile = data.file(left.front());
    const std::string names = commandOutput("sqlite3 '" + leftFile + "' 'SELECT name FROM nodes WHERE parent != 0 ORDER BY name'");
    // The names of the shared tree are there to read, in the file or its log; the longest one
    // is looked for in every file's bytes.
    std::string longest;
    for (std::size_t start = 0, end; start < names.size(); start = end + 1) {
        end = names.find('\n', start);
        if (end == std::string::npos) end = names.size();
        if (end - start > longest.size()) longest = names.substr(start, end - start);
    }
    ASSERT_GE(longest.size(), 4u) << names;
    ASSERT_FALSE(filesHoldingText(data.path().string(), longest).empty());

    KilledLinkDownloadRun restart;
    restart.start();
    restart.visit(data.path().string());
    EXPECT_EQ(linkCacheFiles(data.path().string()), std::vector<std::string>());
    EXPECT_EQ(filesHoldingText(data.path().string(), longest), std::vector<std::string>());
    restart.endVisit();
    restart.finish();
}

}  // namespace
}  // namespace velmora::test
