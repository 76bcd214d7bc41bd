#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmora::test {

// One run of the convergence workload: devices of one account on a loopback cloud of their own
// make random node changes from one seed for a bounded time, each on the tree as its own cache
// lists it (which may be behind the service's): folders and files added, files uploaded (some
// of a few names that every device uses), nodes renamed (some onto a sibling's name), files
// and folders moved (some into themselves, which the service refuses), nodes deleted; the
// service waits a random while before each answer of a batch. Once the changes stop, the run waits (up to `settleCeiling`) until every device holds
// the service's status and tree: its cache file read with sqlite3 and its tree walked through
// GET_CHILDREN both equal the service's nodes, and the names agree between devices.
struct ConvergenceOptions {
    std::uint64_t seed = 1;
    int devices = 3;
    std::chrono::milliseconds duration{2000};
    // The longest random wait before one answer of a batch.
    std::chrono::milliseconds maxAnswerDelay{30};
    std::chrono::seconds settleCeiling{90};
};

struct ConvergenceResult {
    bool converged = false;
    std::size_t operations = 0;  // changes the service accepted
    std::size_t attempts = 0;    // changes tried (some meet a node another device removed)
    std::chrono::milliseconds settled{0};
    std::string difference;      // what still differed when the ceiling passed
};

// Runs one workload. Must be called where the deployment settings may be pointed at the run's
// own service (they are restored at the end).
ConvergenceResult runConvergence(const ConvergenceOptions& options);

}  // namespace velmora::test
