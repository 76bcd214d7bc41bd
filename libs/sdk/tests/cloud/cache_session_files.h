#pragma once
// Sessions whose cache files the tests follow on disk: a session with a tree of one file named
// for it alone (so that its bytes can be looked for in every file of a folder), the processes
// that hold such a file until they are killed, and what a name on disk holds, told byte for byte.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cache_file_name.h"
#include "cloud_fixture.h"
#include "support/file_bytes.h"

namespace velmora::testing {

struct LeftSession {
    std::string id;
    std::uint64_t account;  // 0: a link session
    std::uint64_t root;
    // A link session as a folder-link download opens it, whose file never outlives it.
    bool privateLink = false;
};

inline void leftInitialize(CloudFixture& f, const LeftSession& session) {
    if (session.privateLink) {
        f.onLoop([&f] {
            f.cloud().setSessionsPrivate();
            return 0;
        });
    }
    f.initialize(session.id, session.account);
}

// The cache files of a private link session in `folder`: its name is unique to each session
// (the shared name, "-" and 16 random hex digits), so it is found on disk.
inline std::vector<std::string> privateFilesOf(const std::string& folder,
                                               const LeftSession& session) {
    const std::string shared = cloudCacheFileName(folder, session.id);
    const std::string own = cloudCacheFileOwnName(folder, session.id);
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        if (path.size() == own.size() && path != own &&
            path.compare(0, shared.size() + 1, shared + "-") == 0) {
            found.push_back(path);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

inline std::string leftFileName(const std::string& folder, const LeftSession& session) {
    if (!session.privateLink) {
        return cloudCacheFileName(folder, session.id);
    }
    const auto found = privateFilesOf(folder, session);
    return found.empty() ? std::string() : found.front();
}

// The name of the one file of a session's tree; unique to the session, so that its bytes can be
// looked for in every file of the folder.
inline std::string leftNodeName(const LeftSession& session) {
    return "name-of-" + session.id;
}

// The id of that file's node.
inline std::uint64_t leftNodeId(const LeftSession& session) {
    return session.root * 100;
}

inline void leftBatch(CloudFixture& f, const LeftSession& session) {
    f.onLoop([&f] {
        f.cloud().beginTransaction();
        return 0;
    });
    const std::uint64_t filesystem = session.root << FilesystemData::kRootShift;
    f.store(makeNode(session.root, 0, kNodeCloudDrive, "", filesystem));
    f.store(
        makeNode(leftNodeId(session), session.root, kNodeFile, leftNodeName(session), filesystem));
    f.call<>([](Cloud& cloud, auto done) { cloud.endTransaction(5, [done] { done(); }); });
}

// The files of the folder whose bytes hold `text` (plain files only).
inline std::vector<std::string> filesHolding(const std::string& folder, const std::string& text) {
    return test::filesHoldingText(folder, text);
}

// A process of its own that holds a session's cache file until it is killed.
class LeftHolder {
public:
    // What the child does with its cache before it tells that it holds it.
    using Work = std::function<void(CloudFixture&)>;

    // Forks; the child opens the session, commits its batch, tells, and waits to be killed.
    LeftHolder(const std::string& folder, const LeftSession& session)
        : LeftHolder(folder, [session](CloudFixture& f) {
              leftInitialize(f, session);
              leftBatch(f, session);
          }) {}
    // Forks; the child runs `work` on a cache in `folder`, tells, and waits to be killed.
    LeftHolder(const std::string& folder, const Work& work) {
        int ready[2];
        if (::pipe(ready) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            spdlog::set_level(spdlog::level::off);
            // Never leaves the block: the process dies holding the file.
            CloudFixture f(true, folder);
            work(f);
            const char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1) {
                ::_exit(2);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~LeftHolder() { kill(); }
    LeftHolder(const LeftHolder&) = delete;
    LeftHolder& operator=(const LeftHolder&) = delete;

    bool ready() const { return ready_; }
    // SIGKILL, then reaped: no clean-up of the process runs.
    bool kill() {
        if (pid_ <= 0) {
            return false;
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        const bool killed = ::waitpid(pid_, &status, 0) == pid_ && WIFSIGNALED(status) &&
                            WTERMSIG(status) == SIGKILL;
        pid_ = -1;
        return killed;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A session of its own in this process, started and ended: its file stays, at rest.
inline void leaveAtRest(const std::string& folder, const LeftSession& session) {
    CloudFixture f(true, folder);
    leftInitialize(f, session);
    leftBatch(f, session);
    f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
}

// Everything that tells what is at `path`, without following a link: kind, size, link count
// (unless left out), inode, link target, and the names and bytes of a folder's entries.
inline std::string describePath(const std::string& path, bool withLinks = true) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return "nothing";
    }
    std::string text = "mode " + std::to_string(status.st_mode) + " size " +
                       std::to_string(status.st_size) +
                       (withLinks ? " links " + std::to_string(status.st_nlink) : "") + " inode " +
                       std::to_string(status.st_ino);
    if (S_ISLNK(status.st_mode)) {
        text += " -> " + std::filesystem::read_symlink(path).string();
    } else if (S_ISDIR(status.st_mode)) {
        for (const auto& entry : std::filesystem::directory_iterator(path)) {
            const auto bytes = test::readBytes(entry.path().string());
            text += " [" + entry.path().filename().string() + ": " +
                    std::string(bytes.begin(), bytes.end()) + "]";
        }
    } else if (S_ISREG(status.st_mode)) {
        const auto bytes = test::readBytes(path);
        text += " [" + std::string(bytes.begin(), bytes.end()) + "]";
    }
    return text;
}

// The logout, waited for with a generous ceiling; true when it ended within it. Should it hang
// in an open of a FIFO at `lockPath`, the FIFO is read so that the test can end and tell.
inline bool logoutWithinCeiling(CloudFixture& f, const std::string& lockPath) {
    auto ended = std::make_shared<std::promise<void>>();
    auto future = ended->get_future();
    f.sdkLoop().post([&f, ended] { f.cloud().remove([ended] { ended->set_value(); }); });
    if (future.wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
        return true;
    }
    const int reader = ::open(lockPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    future.wait();
    if (reader >= 0) {
        ::close(reader);
    }
    return false;
}

}  // namespace velmora::testing
