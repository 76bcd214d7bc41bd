#pragma once
// A session's life run by the tool cache_session_steps under strace, for the rows of the cache
// file's life table that catch a moment of another process or judge from the outside what a
// start or a logout opened, locked and created; and a transaction that another process holds on
// a database meanwhile (the sqlite3 command line, told through its standard input).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "cache_file_life_scene.h"
#include "traced_run.h"

namespace velmora::testing {

// Runs the steps of the scene's session ("start", "batch", "reset", "served", "logout") in the
// tool under strace with `filters`; `atStop` as runTraced has it.
inline TracedRun lifeTracedSteps(const LifeScene& scene, const std::vector<std::string>& steps,
                                 const std::vector<std::string>& filters,
                                 const std::function<void(const std::string&)>& atStop = {}) {
#ifndef VELMORA_CACHE_SESSION_STEPS
    ADD_FAILURE() << "the session tool was not built";
    return {};
#else
    std::vector<std::string> command = {VELMORA_CACHE_SESSION_STEPS, scene.folder,
                                        scene.session.id, std::to_string(scene.session.account),
                                        std::to_string(scene.session.root)};
    if (scene.session.privateLink) {
        command.push_back("private");
    }
    command.insert(command.end(), steps.begin(), steps.end());
    return runTraced(filters, command, atStop);
#endif
}

// The path a traced call names: the descriptor's (`fcntl(5</path>, ...`) or the first quoted
// argument (`openat(AT_FDCWD</cwd>, "/path", ...`).
inline std::string lifeTracedPath(const std::string& line, const std::string& call) {
    const auto at = line.find(call + "(");
    if (at == std::string::npos) {
        return "";
    }
    if (call == "openat") {
        const auto open = line.find('"', at);
        const auto close = line.find('"', open + 1);
        return open == std::string::npos || close == std::string::npos
                   ? ""
                   : line.substr(open + 1, close - open - 1);
    }
    const auto open = line.find('<', at);
    const auto close = line.find(">,", open);
    return open == std::string::npos || close == std::string::npos
               ? ""
               : line.substr(open + 1, close - open - 1);
}

// (c) from a trace of `strace -f -y -e trace=fcntl,flock,openat`: every lock taken or let go
// (flock, or fcntl F_SETLK, F_SETLKW, F_OFD_SETLK, F_OFD_SETLKW) on a file of the watched folders
// that is not the session's own, and every open of such a file to create or write it.
inline std::vector<std::string> lifeTraceFaults(const LifeScene& scene, const std::string& trace) {
    std::vector<std::pair<std::string, int>> faults;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::string call;
        if (line.find("flock(") != std::string::npos) {
            call = "flock";
        } else if (line.find("fcntl(") != std::string::npos &&
                   (line.find("F_SETLK") != std::string::npos ||
                    line.find("F_OFD_SETLK") != std::string::npos)) {
            call = "fcntl";
        } else if (line.find("openat(") != std::string::npos &&
                   (line.find("O_CREAT") != std::string::npos ||
                    line.find("O_WRONLY") != std::string::npos ||
                    line.find("O_RDWR") != std::string::npos)) {
            call = "openat";
        } else {
            continue;
        }
        const std::string path = lifeTracedPath(line, call);
        for (const std::string& folder : scene.watched) {
            if (path.compare(0, folder.size() + 1, folder + "/") != 0) {
                continue;
            }
            const std::string name = path.substr(folder.size() + 1);
            if (folder == scene.searched && lifeIsOwnFile(scene, name)) {
                continue;
            }
            const std::string fault =
                std::string("the session's process ") +
                (call == "openat" ? "opened to write " : "locked ") + path;
            // Each fault once, with its first call and how often it came.
            const auto seen = std::find_if(faults.begin(), faults.end(), [&](const auto& told) {
                return told.first.compare(0, fault.size() + 1, fault + ":") == 0;
            });
            if (seen == faults.end()) {
                faults.push_back({fault + ": " + line.substr(line.find(call + "(")), 1});
            } else {
                ++seen->second;
            }
        }
    }
    std::vector<std::string> told;
    for (const auto& [fault, times] : faults) {
        told.push_back(fault + (times > 1 ? " (" + std::to_string(times) + " calls)" : ""));
    }
    return told;
}

// Another process's transaction on a database: the sqlite3 command line that began it, held
// until this object goes (its standard input closes, and it rolls back and ends).
class LifeHeldTransaction {
public:
    LifeHeldTransaction(const std::string& database, const std::string& begin) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1]}) {
                ::close(fd);
            }
            ::execlp("sqlite3", "sqlite3", database.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        const std::string command = begin + "\nSELECT 'transaction-held';\n";
        std::string answer;
        if (::write(input_, command.data(), command.size()) ==
            static_cast<ssize_t>(command.size())) {
            pollfd readable{out[0], POLLIN, 0};
            char buffer[256];
            while (answer.find("transaction-held") == std::string::npos &&
                   ::poll(&readable, 1, 120000) == 1) {
                const ssize_t got = ::read(out[0], buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                answer.append(buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(out[0]);
        held_ = answer == "transaction-held\n";
        answer_ = answer;
    }
    ~LifeHeldTransaction() { end(); }
    LifeHeldTransaction(const LifeHeldTransaction&) = delete;
    LifeHeldTransaction& operator=(const LifeHeldTransaction&) = delete;

    // True when the transaction began; else what the command line answered.
    bool held() const { return held_; }
    const std::string& answer() const { return answer_; }
    // Closes its input and waits for it to end (a ceiling of 120 s, then it is killed).
    void end() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        if (pid_ <= 0) {
            return;
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (::waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool held_ = false;
    std::string answer_;
};

}  // namespace velmora::testing
