#pragma once
// Sessions whose cache files the tests follow on disk: a session with a tree of one file named
// for it alone (so that its bytes can be looked for in every file of a folder), the processes
// that hold such a file until they are killed, and what a name on disk holds, told byte for byte.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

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

constexpr std::array<std::string_view, 5> kLeftCompanionSuffixes = {"-journal", "-wal", "-shm",
                                                                     "-lock", "-removal"};

// True when `text` is the suffix of a database's companion or mark.
inline bool leftIsCompanionSuffix(std::string_view text) {
    return std::find(kLeftCompanionSuffixes.begin(), kLeftCompanionSuffixes.end(), text) !=
           kLeftCompanionSuffixes.end();
}

// True when `name` ends in the suffix of a database's companion or mark.
inline bool leftIsCompanionName(std::string_view name) {
    return std::any_of(kLeftCompanionSuffixes.begin(), kLeftCompanionSuffixes.end(),
                       [name](std::string_view suffix) { return name.ends_with(suffix); });
}

// The cache files of private link sessions of `session`'s identifier in `folder`, sorted: a
// private session draws its name afresh at each start, so it is found on disk, as every name
// that begins with the shared name and "-" but the own name, without a companion's suffix.
inline std::vector<std::string> leftPrivateFiles(const std::string& folder,
                                                 const LeftSession& session) {
    const std::string shared = std::filesystem::path(cloudCacheFileName(folder, session.id))
                                   .filename()
                                   .string() +
                               "-";
    const std::string own =
        std::filesystem::path(cloudCacheFileOwnName(folder, session.id)).filename().string();
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, shared.size(), shared) == 0 && name != own &&
            !leftIsCompanionName(name)) {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The file a session uses: a private session's as found on disk (empty when there is none).
inline std::string leftFileName(const std::string& folder, const LeftSession& session) {
    if (!session.privateLink) {
        return cloudCacheFileName(folder, session.id);
    }
    const auto files = leftPrivateFiles(folder, session);
    return files.empty() ? std::string() : files.front();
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

// A process of its own that holds a session's cache file until it is killed; it may be told to
// take further steps meanwhile, one at a time, each answering what went wrong.
class LeftHolder {
public:
    // What the child does with its cache before it tells that it holds it.
    using Work = std::function<void(CloudFixture&)>;
    // A further step: what went wrong, empty when it went well.
    using Step = std::function<std::string(CloudFixture&)>;

    // Forks; the child opens the session, commits its batch, tells, and waits to be killed.
    LeftHolder(const std::string& folder, const LeftSession& session)
        : LeftHolder(folder, [session](CloudFixture& f) {
              leftInitialize(f, session);
              leftBatch(f, session);
          }) {}
    // Forks; the child runs `work` on a cache in `folder`, tells, then takes each of `steps`
    // when told (send) and answers, and waits to be killed.
    LeftHolder(const std::string& folder, const Work& work, std::vector<Step> steps = {}) {
        int ready[2];
        int told[2];
        if (::pipe(ready) != 0 || ::pipe(told) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(told[1]);
            // The parent's logger may be a test's capture, which no one reads in the child:
            // the child's warnings and errors go to the standard error, where a failing test
            // shows them, written at once since the child is killed.
            spdlog::set_default_logger(std::make_shared<spdlog::logger>(
                "child", std::make_shared<spdlog::sinks::stderr_sink_mt>()));
            spdlog::set_level(spdlog::level::warn);
            spdlog::flush_on(spdlog::level::warn);
            // Never leaves the block: the process dies holding the file.
            CloudFixture f(true, folder);
            work(f);
            char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1) {
                ::_exit(2);
            }
            for (const Step& step : steps) {
                if (::read(told[0], &byte, 1) != 1) {
                    break;
                }
                // The answer ends with a zero byte.
                const std::string note = step(f);
                if (::write(ready[1], note.c_str(), note.size() + 1) !=
                    static_cast<ssize_t>(note.size() + 1)) {
                    ::_exit(2);
                }
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        ::close(told[0]);
        answers_ = ready[0];
        told_ = told[1];
        char byte = 0;
        ready_ = pid_ > 0 && answered(byte) && byte == 'r';
    }
    ~LeftHolder() {
        kill();
        for (int fd : {answers_, told_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    LeftHolder(const LeftHolder&) = delete;
    LeftHolder& operator=(const LeftHolder&) = delete;

    bool ready() const { return ready_; }
    // Tells the child to take its next step.
    bool send() {
        const char byte = 's';
        return pid_ > 0 && ::write(told_, &byte, 1) == 1;
    }
    // The answer of the step sent last, waited for with a ceiling of 120 s each byte: what went
    // wrong, empty when it went well.
    std::string answer() {
        std::string note;
        for (char byte = 0;; note += byte) {
            if (!answered(byte)) {
                return note + " (no answer from the process)";
            }
            if (byte == 0) {
                return note;
            }
        }
    }
    // The next step, sent and answered.
    std::string next() { return send() ? answer() : "the step was not sent"; }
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
    bool answered(char& byte) {
        pollfd readable{answers_, POLLIN, 0};
        return answers_ >= 0 && ::poll(&readable, 1, 120000) == 1 &&
               ::read(answers_, &byte, 1) == 1;
    }

    pid_t pid_ = -1;
    int answers_ = -1;
    int told_ = -1;
    bool ready_ = false;
};

// A session of its own in this process, started and ended: its file stays, at rest.
inline void leaveAtRest(const std::string& folder, const LeftSession& session) {
    CloudFixture f(true, folder);
    leftInitialize(f, session);
    leftBatch(f, session);
    f.call<>([](Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
}

// A start after a reset finds the cache and serves the node stored before it.
inline bool lifeCacheServed(CloudFixture& f, const LeftSession& session, std::string& note) {
    const bool available = f.onLoop([&f] { return f.cloud().isCacheAvailable(); });
    if (!available) {
        note = "no cache available at the start after reset";
        return false;
    }
    if (!std::get<0>(f.call<bool>([](Cloud& cloud, auto done) { cloud.loadCache(done); }))) {
        note = "the cache did not load";
        return false;
    }
    const auto node = f.node(leftNodeId(session));
    if (!node || node->getName() != leftNodeName(session)) {
        note = "the node stored before the reset is not served";
        return false;
    }
    return true;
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
