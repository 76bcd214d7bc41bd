#pragma once
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace velmora::bench {

// Runs the registered benchmarks. Without arguments each one runs `repetitions` times with the
// repetitions of all of them interleaved at random, so that a burst of load on a shared machine
// does not land on one side of a comparison only, and only the aggregates are reported: compare
// the medians. Arguments replace these defaults.
inline int runInterleaved(int argc, char** argv, int repetitions) {
    std::vector<char*> args(argv, argv + argc);
    std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    if (argc == 1) {
        args.push_back(repeat.data());
        args.push_back(interleaving.data());
        args.push_back(aggregates.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace velmora::bench
