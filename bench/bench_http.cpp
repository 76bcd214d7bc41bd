// Download of a 256 MiB body over loopback HTTPS: CurlHttp on its libuv loop beside the curl
// command line, both fetching the same body from the same server in the same run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "config/deployment_settings.h"
#include "http/curl_http.h"
#include "loop/libuv_loop.h"
#include "support/command_output.h"
#include "support/loopback_https_service.h"

namespace velmora {
namespace {

// The served body is 256 MiB (268435456 bytes). Each run checks this count against Drain's total
// and against curl's reported download size.
constexpr std::uint64_t kBodySize = 256ull * 1024 * 1024;
// The response ring holds only 4 MiB, so the body can pass through only if Drain releases bytes
// while the download is still arriving.
constexpr std::size_t kRing = 4 * 1024 * 1024;

test::LoopbackHttpsService& service() {
    // The service is started and its route registered once, on first use, and is never deleted.
    // Both benchmarks therefore fetch from the same running server.
    static test::LoopbackHttpsService* instance = [] {
        auto* created = new test::LoopbackHttpsService();
        created->start();
        created->handle("/body", [](const test::RecordedRequest&) {
            test::ServiceResponse response;
            response.patternSize = kBodySize;
            return response;
        });
        return created;
    }();
    return *instance;
}

// Drains the response as it streams in, on the network loop, as a consumer with a file would.
class Drain : public HttpListener {
public:
    // Each read yields the bytes currently buffered. They are counted and released at once, so the
    // ring has room for more of the body; the loop ends when read returns 0.
    void onHttpRequestProgress(HttpRequest* request, std::uint32_t, std::uint32_t, std::uint32_t,
                               std::uint32_t) override {
        const std::uint8_t* data = nullptr;
        while (std::size_t n = request->response.read(&data)) {
            received_ += n;
            request->response.release(n);
        }
    }
    void onHttpRequestFinished(HttpRequest* request) override {
        // A final drain picks up bytes that arrived after the last progress call, before waiters
        // are told the request is done.
        onHttpRequestProgress(request, 0, 0, 0, 0);
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    // This returns false if five minutes pass without completion, and the benchmark counts that as
    // a failed download.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(5), [this] { return done_; });
    }
    std::uint64_t received() const { return received_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::uint64_t received_ = 0;
};

void BM_CurlHttpDownload(benchmark::State& state) {
    CurlHttp::initialize();
    deploymentSettings().caBundle = service().caFile();
    LibuvLoop loop;
    loop.start();
    // The client and loop are created before timing starts, so each timed iteration covers only
    // one request.
    auto http = std::make_unique<CurlHttp>(&loop, nullptr, nullptr);
    for (auto _ : state) {
        Drain drain;
        HttpRequest request;
        request.url = service().url("/body");
        request.pin = service().pin();
        request.listener = &drain;
        request.maxRetries = 1;
        request.response.setRingCapacity(kRing);
        http->send(&request);
        // An iteration counts only if the request finished in time, returned HTTP 200 and
        // delivered exactly kBodySize bytes.
        if (!drain.wait() || request.status.load() != 200 || drain.received() != kBodySize) {
            state.SkipWithError("download failed");
            break;
        }
    }
    loop.stop();
    loop.join();
    http.reset();
    // For example, 4 iterations report 4 × 256 MiB = 1 GiB processed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

void BM_CurlCommandLineDownload(benchmark::State& state) {
    // The -o option discards the body, -w prints only the downloaded byte count, and --data-binary
    // '' sends a POST with an empty body.
    std::string command = "curl -s -o /dev/null -w '%{size_download}' --cacert '" +
                          service().caFile() + "' --pinnedpubkey '" + service().pin() +
                          "' -H 'Content-Type: application/octet-stream' --data-binary '' '" +
                          service().url("/body") + "'";
    for (auto _ : state) {
        if (test::commandOutput(command) != std::to_string(kBodySize)) {
            state.SkipWithError("curl download failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

// Wall-clock time is used because the work runs on the loop thread or in a child process.
BENCHMARK(BM_CurlCommandLineDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_CurlHttpDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
