// Runs the convergence workload (three devices, random changes, random answer delays) over a
// range of seeds and reports each run and the sum.
// Usage: velmora_convergence [first seed] [seeds] [seconds of changes per seed]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "convergence_run.h"

int main(int argc, char** argv) {
    const std::uint64_t first = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
    const std::uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20;
    const long seconds = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 10;
    std::size_t converged = 0, operations = 0;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        velmora::test::ConvergenceOptions options;
        options.seed = seed;
        options.duration = std::chrono::seconds(seconds);
        const auto result = velmora::test::runConvergence(options);
        converged += result.converged ? 1 : 0;
        operations += result.operations;
        std::printf("seed %llu: %s, %zu changes of %zu tried, settled in %lld ms%s%s\n",
                    static_cast<unsigned long long>(seed), result.converged ? "converged" : "DIVERGED",
                    result.operations, result.attempts,
                    static_cast<long long>(result.settled.count()),
                    result.converged ? "" : ": ", result.difference.c_str());
        std::fflush(stdout);
    }
    std::printf("%zu of %llu seeds converged, %zu changes in all\n", converged,
                static_cast<unsigned long long>(count), operations);
    return converged == count ? 0 : 1;
}
