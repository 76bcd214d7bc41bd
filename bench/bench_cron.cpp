// Next-match search of backup schedules, in Europe/Berlin local time (a zone with daylight
// saving, so every conversion weighs the offsets):
// - CronSearchMixed: 100,000 (expression, start) pairs drawn from common schedules and starts
//   spread over 2020-2030; items per second is searches per second.
// - CronSearchWorstCase: one expression per run that matches rarely or never within the four
//   years searched, from 1,000 starts.
// Expressions are parsed once beforehand; the search is what is measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "backup/cron_parser.h"
#include "backup/cron_search.h"

namespace {

struct Pair {
    velmora::CronSchedule schedule;
    std::int64_t start;
};

velmora::CronSchedule parse(const char* text) {
    velmora::CronSchedule schedule;
    const char* error = nullptr;
    velmora::parseCronExpression(text, &schedule, &error);
    if (error != nullptr)
        std::abort();
    return schedule;
}

void useBerlinTime() {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
}

constexpr std::int64_t kFirstStart = 1577836800;  // 2020-01-01 00:00:00 UTC
constexpr std::int64_t kStartSpan = 10LL * 365 * 86400;

std::vector<Pair> pairs(const std::vector<const char*>& expressions, std::size_t count) {
    std::mt19937_64 random(20240913);
    std::vector<Pair> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char* text = expressions[random() % expressions.size()];
        result.push_back(
            {parse(text), kFirstStart + static_cast<std::int64_t>(
                                            random() % static_cast<std::uint64_t>(kStartSpan))});
    }
    return result;
}

void CronSearchMixed(benchmark::State& state) {
    useBerlinTime();
    static const std::vector<Pair> work =
        pairs({"0 0 3 * * *", "0 30 2 * * *", "0 */15 * * * *", "* * * * * *", "0 0 12 ? * MON-FRI",
               "0 0 0 1 * *", "0 0 0 28-31 * *", "0 0 9-17 * * 1-5", "0 0 0 13 * FRI",
               "30 45 23 31 12 *", "0 0 4 * * SUN", "5/20 * * * * *", "0 0 0 29 2 *"},
              100000);
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const auto& pair : work)
            sum += velmora::getNextCronTime(&pair.schedule, pair.start);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * work.size()));
}
BENCHMARK(CronSearchMixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const std::vector<const char*> kRare = {
    "0 0 0 31 2 *",            // never
    "0 0 0 29 2 MON",          // beyond the bound from nearly every start
    "59 59 23 31 4,6,9,11 *",  // never
    "0 30 12 13 2 FRI",        // some years
    "* * * 29 2 *",            // leap years only
};

void CronSearchWorstCase(benchmark::State& state) {
    useBerlinTime();
    const char* text = kRare[static_cast<std::size_t>(state.range(0))];
    const velmora::CronSchedule schedule = parse(text);
    std::vector<std::int64_t> starts(1000);
    std::mt19937_64 random(7);
    for (auto& start : starts)
        start = kFirstStart +
                static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kStartSpan));
    int failed = 0;
    for (auto _ : state) {
        failed = 0;
        for (const auto start : starts)
            failed += velmora::getNextCronTime(&schedule, start) == -1 ? 1 : 0;
    }
    state.SetLabel(std::string(text) + " (-1 for " + std::to_string(failed) + " of 1000)");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * starts.size()));
}
BENCHMARK(CronSearchWorstCase)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
