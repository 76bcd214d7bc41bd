// Downloads into a folder whose file system enforces flock locks as an SMB share does (Linux's
// cifs client turns a flock into a lock on the whole file, and refuses I/O on the locked file
// from any other open file): the temporary file of each download is locked, so it must be
// written through the open file that holds its lock. The share is a FUSE file system of the
// tests (FlockEnforcingMount); where this machine cannot mount one, the tests skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link_fixture.h"
#include "transfer_client.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/flock_enforcing_mount.h"
#include "support/loopback_metadata_service.h"
#include "support/part_files.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// The share behaves as cifs does: a file locked through one open file refuses reads and
// writes through another, while the open file that holds the lock, and every descriptor
// duplicated from it, reads and writes; the lock lasts until all of those are closed.
TEST(LockEnforcingShare, RefusesIoOnALockedFileFromAnyOtherOpenFile) {
    std::string whyNot;
    const auto share = FlockEnforcingMount::start(whyNot);
    if (!share) {
        if (!::testing::Test::HasFailure())
            GTEST_SKIP() << whyNot;
        return;
    }
    const std::string file = (share->path() / "locked").string();
    const int holder = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    ASSERT_EQ(::pwrite(holder, "0123456789", 10, 0), 10);
    const int other = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0) << std::strerror(errno);
    // Unlocked, any open file reads and writes.
    EXPECT_EQ(::pwrite(other, "a", 1, 0), 1) << std::strerror(errno);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    const int shared = ::dup(holder);
    ASSERT_GE(shared, 0);

    struct Case {
        const char* through;
        int fd;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"another open file", other, false},
        {"the open file that holds the lock", holder, true},
        {"a duplicate of the holder's descriptor", shared, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.through);
        char byte = 0;
        errno = 0;
        const auto written = ::pwrite(c.fd, "b", 1, 1);
        const int writeError = errno;
        errno = 0;
        const auto read = ::pread(c.fd, &byte, 1, 2);
        const int readError = errno;
        if (c.allowed) {
            EXPECT_EQ(written, 1) << std::strerror(writeError);
            EXPECT_EQ(read, 1) << std::strerror(readError);
        } else {
            EXPECT_EQ(written, -1);
            EXPECT_EQ(writeError, EACCES) << std::strerror(writeError);
            EXPECT_EQ(read, -1);
            EXPECT_EQ(readError, EACCES) << std::strerror(readError);
        }
    }
    // The lock is a lock: no other open file takes it.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // Held while any descriptor of the holding open file is open.
    ::close(holder);
    EXPECT_EQ(::pwrite(other, "c", 1, 0), -1);
    EXPECT_EQ(errno, EACCES);
    ::close(shared);
    EXPECT_EQ(::pwrite(other, "c", 1, 0), 1) << std::strerror(errno);
    ::close(other);
}

class LockEnforcingShareTest : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        if (HasFatalFailure())
            return;
        std::string whyNot;
        share = FlockEnforcingMount::start(whyNot);
        if (!share) {
            if (!HasFailure())
                GTEST_SKIP() << whyNot;
            return;
        }
        visitor = std::make_unique<CloudClient>("session-visitor", master, fingerprintKey);
    }
    void TearDown() override {
        visitor.reset();
        LinkFixture::TearDown();
        // Unmounted once no client can hold a file under it.
        share.reset();
    }

    // Runs `action` on `client` to its finish.
    static void execute(CloudClient& client, const std::shared_ptr<MutableActionData>& action) {
        client.start(action);
        client.await(action, std::chrono::seconds(120));
    }

    std::unique_ptr<FlockEnforcingMount> share;
    std::unique_ptr<CloudClient> visitor;
    LoopbackMetadataService metadata{cloud};
};

// Every kind of download that writes a temporary file reaches its target on the share, whole,
// and leaves no temporary file there.
TEST_F(LockEnforcingShareTest, EveryKindOfDownloadReachesTheShare) {
    const auto tree = uploadSampleTree();
    ASSERT_NE(tree, 0u);
    const auto big = childOf(*b, tree, "big.bin");
    ASSERT_TRUE(big);
    const std::string sample = files.file("tree");
    const Bytes thumbnail = patternedBytes(300, 72);
    {
        const auto source = files.file("thumbnail");
        writeBytes(source, thumbnail);
        auto up = std::make_shared<MutableActionData>(ActionType::UPLOAD_METADATA);
        up->setNodeId2(big->getId());
        up->setText5(source);
        up->setNumber1(1);
        execute(*a, up);
        ASSERT_TRUE(up->getError().isSuccess()) << up->getErrorName();
        // Device b learns of the metadata through the service's events.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            auto known = nodeOf(*b, big->getId());
            if (known && known->hasMetadataValue(1))
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "b never learnt the metadata";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const std::string link = linkTo(tree);
    ASSERT_FALSE(link.empty());

    struct Case {
        const char* kind;
        std::function<std::shared_ptr<MutableActionData>(const fs::path& into)> action;
        CloudClient* client;
        // Checks what reached `into`.
        std::function<void(const fs::path& into)> check;
    };
    auto single = [&](ActionType type, const std::string& name) {
        return [&, type, name](const fs::path& into) {
            auto action = std::make_shared<MutableActionData>(type);
            action->setNodeId2(big->getId());
            action->setText5((into / name).string());
            if (type == ActionType::DOWNLOAD_METADATA)
                action->setNumber1(1);
            return action;
        };
    };
    auto sameTree = [&](const fs::path& into) { EXPECT_EQ(diff(sample, (into / "tree").string()), ""); };
    const std::vector<Case> cases = {
        {"file", single(ActionType::DOWNLOAD, "big.bin"), b.get(),
         [&](const fs::path& into) { EXPECT_EQ(readBytes((into / "big.bin").string()), readBytes(sample + "/big.bin")); }},
        {"folder",
         [&](const fs::path& into) { return folderDownload(ActionType::DOWNLOAD, tree, into.string() + "/"); },
         b.get(), sameTree},
        {"folder link", [&](const fs::path& into) { return linkDownload(link, (into / "tree").string()); },
         visitor.get(), sameTree},
        {"zip",
         [&](const fs::path& into) { return folderDownload(ActionType::DOWNLOAD_ZIP, tree, (into / "tree").string()); },
         b.get(),
         [&](const fs::path& into) {
             const std::string archive = (into / "tree.zip").string();
             const std::string tested = commandOutput("unzip -t '" + archive + "' 2>&1");
             EXPECT_NE(tested.find("No errors detected"), std::string::npos) << tested;
             const std::string unpacked = files.file("unpacked");
             commandOutput("unzip -q '" + archive + "' -d '" + unpacked + "'");
             EXPECT_EQ(diff(sample, unpacked + "/tree"), "");
         }},
        {"metadata", single(ActionType::DOWNLOAD_METADATA, "thumbnail.jpg"), b.get(),
         [&](const fs::path& into) { EXPECT_EQ(readBytes((into / "thumbnail.jpg").string()), thumbnail); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const fs::path into = share->path() / c.kind;
        fs::create_directories(into);
        const auto download = c.action(into);
        execute(*c.client, download);
        EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
        c.check(into);
        for (const auto& entry : fs::recursive_directory_iterator(share->backing())) {
            EXPECT_FALSE(PartFile::makerOf(entry.path().filename().string()))
                << "left behind: " << entry.path();
        }
    }
}

}  // namespace
}  // namespace velmora::test
