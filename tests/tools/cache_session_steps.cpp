// One session's life in a process of its own, step by step as the command line lists them, so
// that a test can watch (strace) what the session opens, locks and creates, and stop it at any
// moment of its start or logout.
// Usage: cache_session_steps FOLDER SESSION ACCOUNT ROOT [private] STEP...
// Steps: start, batch, reset, served (the cache is found and serves the node stored before),
// logout. Prints each step's outcome on a line of its own ("served", or "not served: why"), among
// the session's log lines; exits 0 when every step ran.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cache_session_files.h"

int main(int argc, char** argv) {
    using namespace velmora::testing;
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s FOLDER SESSION ACCOUNT ROOT [private] STEP...\n", argv[0]);
        return 2;
    }
    LeftSession session{argv[2], std::strtoull(argv[3], nullptr, 10),
                        std::strtoull(argv[4], nullptr, 10)};
    std::vector<std::string> steps(argv + 5, argv + argc);
    if (!steps.empty() && steps.front() == "private") {
        session.privateLink = true;
        steps.erase(steps.begin());
    }
    CloudFixture f(true, argv[1]);
    for (const std::string& step : steps) {
        if (step == "start") {
            leftInitialize(f, session);
        } else if (step == "batch") {
            leftBatch(f, session);
        } else if (step == "reset") {
            f.call<>([](velmora::Cloud& cloud, auto done) { cloud.reset([done] { done(); }); });
        } else if (step == "served") {
            std::string note;
            std::printf("%s\n", lifeCacheServed(f, session, note) ? "served"
                                                                  : ("not served: " + note).c_str());
        } else if (step == "logout") {
            f.call<>([](velmora::Cloud& cloud, auto done) { cloud.remove([done] { done(); }); });
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
        std::printf("step %s done\n", step.c_str());
        std::fflush(stdout);
    }
    return 0;
}
