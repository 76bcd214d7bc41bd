// Sweeps a data folder as a session's start does, in a process of its own, so that a test can
// watch (strace) which lock files the sweep takes and hold it at any of them.
// Usage: left_database_sweep <prefix>
// Prints its process id on the first line, then the path of every database it removed, one a
// line; exits 0.
#include <unistd.h>

#include <cstdio>

#include "database/database_file_hold.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PREFIX\n", argv[0]);
        return 2;
    }
    std::printf("%d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    for (const auto& left : velmora::deleteLeftDatabases(argv[1])) {
        std::printf("%s\n", left.path.c_str());
    }
    return 0;
}
