// The update service installing changed files from the loopback service (1000 files of 100 KiB,
// and one file of 100 MiB): the real executable, from start to exit, with its wall time and peak
// resident memory. The peak must stay below twice the largest file plus 32 MiB: files are
// handled one at a time, each held in memory once (twice only while a download grows).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/loopback_https_service.h"
#include "support/pe_image_writer.h"
#include "support/release_service.h"
#include "support/temp_folder.h"
#include "support/update_service_run.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Folder the bench reads its deployment files from: the update key handed to the publisher and the
// loopback service's certificate and key.
const std::string kDeployment = VELMORA_E2E_DEPLOYMENT;

// Spreads files over ten subfolders by index (file 13 goes to data3/file13.bin), each filled with
// fresh bytes from a generator seeded by `seed`. The release (seed 1) and the install (seed 2)
// therefore differ in every file.
void writeFiles(const std::string& folder, std::uint32_t seed, int files, std::size_t fileSize) {
    std::mt19937 random(seed);
    std::string content(fileSize, '\0');
    for (int i = 0; i < files; ++i) {
        for (auto& c : content) c = static_cast<char>(random());
        const fs::path path = fs::path(folder) / ("data" + std::to_string(i % 10)) / ("file" + std::to_string(i) + ".bin");
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
}

// state.range(0) files of state.range(1) bytes each.
void BM_InstallChangedFiles(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const auto fileSize = static_cast<std::size_t>(state.range(1));
    test::TempFolder temp;
    const std::string release = temp.file("release");
    const std::string response = temp.file("update-response.bin");
    writeFiles(release, 1, files, fileSize);
    // The install's image at 456 is written with {1, 8, 2, 0} instead, so the two executables
    // differ too.
    test::writePeImage(release + "/Velmora.exe", test::PeImageOptions{{1, 8, 3, 0}});
    // The publisher runs as a child process and writes the update response for the release folder,
    // signed with the deployment's key.
    const auto published = test::runChild(
        VELMORA_E2E_PUBLISH,
        {"--folder", release, "--output", response, "--url",
         "https://127.0.0.1:" + std::to_string(VELMORA_E2E_PORT) + "/files", "--key", kDeployment + "/update-key.der",
         "--app", "com.velmora.desktop", "--platform", "Windows", "--version", "1080300", "--changelog", "bench"},
        "/");
    // Without a published response there is nothing to serve, so the benchmark stops here.
    if (published.exitCode != 0) {
        state.SkipWithError("publishing the release failed");
        return;
    }
    test::LoopbackHttpsService service(*test::readText(kDeployment + "/service-cert.pem"),
                                       *test::readText(kDeployment + "/service-key.pem"));
    test::serveRelease(service, response, release);
    service.start(VELMORA_E2E_PORT);
    long peakKiB = 0;
    for (auto _ : state) {
        // Setup is paused out of the timing. As the benchmark uses manual time, the reported
        // figure is the run's own wall time set at 466.
        state.PauseTiming();
        const std::string install = temp.file("install");
        // The previous round's run changed these files, so each round starts again from the old
        // ones.
        fs::remove_all(install);
        writeFiles(install, 2, files, fileSize);
        test::writePeImage(install + "/Velmora.exe", test::PeImageOptions{{1, 8, 2, 0}});
        fs::copy_file(VELMORA_E2E_UPDATE_SERVICE, install + "/update_service");
        state.ResumeTiming();
        const auto run = test::runUpdateService(install + "/update_service", temp.file("runtime"),
                                                std::chrono::seconds(600));
        state.PauseTiming();
        // Exit code 0 alone does not count; the output must also report the update as installed.
        if (run.exitCode != 0 || run.output.find("Update installed") == std::string::npos) {
            state.SkipWithError("the update was not installed");
            return;
        }
        // SetIterationTime takes seconds, so the milliseconds are divided by 1000 (2500 becomes
        // 2.5).
        state.SetIterationTime(static_cast<double>(run.wallTime.count()) / 1000.0);
        peakKiB = std::max(peakKiB, run.peakResidentKiB);
        state.ResumeTiming();
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    // Twice the file size plus 32 MiB: 232 MiB for the 100 MiB file, about 32.2 MiB for files of
    // 100 KiB.
    state.counters["limit_MiB"] = (2.0 * static_cast<double>(fileSize)) / (1024.0 * 1024.0) + 32.0;
    state.counters["files"] = files;
}
BENCHMARK(BM_InstallChangedFiles)
    ->ArgNames({"files", "bytes"})
    ->Args({1000, 100 * 1024})
    ->Args({1, 100 * 1024 * 1024})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
