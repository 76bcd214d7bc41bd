// Round trips of 10000 test requests through the request channel over loopback HTTPS, in
// batches of 100 beside batches of 1: requests per second, and body bytes per request each way.
#include <benchmark/benchmark.h>

#include "TestResponse_generated.h"
#include "request/request_channel.h"
#include "request/test_request.h"
#include "support/api_channel_rig.h"
#include "velmora/mutable_action_data.h"

namespace velmora {
namespace {

constexpr std::size_t kRequests = 10000;

std::vector<std::uint8_t> testResponse() {
    flatbuffers::FlatBufferBuilder fbb;
    TestResponseBuilder response(fbb);
    finishWire(fbb, response.Finish().Union(), "TESR");
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

std::vector<std::shared_ptr<TestRequest>> newRequests(test::ApiChannelRig& rig, std::size_t count) {
    std::vector<std::shared_ptr<TestRequest>> requests;
    for (std::size_t i = 0; i < count; ++i) {
        requests.push_back(std::make_shared<TestRequest>(std::make_shared<MutableActionData>(0)));
        requests.back()->setListener(&rig);
    }
    return requests;
}

// Batches of 100: all requests are queued in one pass of the API loop; the first goes alone,
// the rest follow 100 at a time, each batch as soon as the previous one is processed.
// Batches of 1: each request is queued when the previous one has finished.
void BM_TestRequestRoundTrips(benchmark::State& state) {
    const bool batched = state.range(0) == 100;
    const auto response = testResponse();
    std::size_t messageBytes = 0;
    std::size_t batches = 0;
    bool finished = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<test::ApiChannelRig>();
        rig->endpoint.handle("TESM", [&](const test::ApiMessage&) { return response; });
        auto requests = newRequests(*rig, kRequests);
        state.ResumeTiming();
        if (batched) {
            rig->run([&](RequestChannel& channel) {
                for (const auto& request : requests) channel.addRequest(request);
            });
            finished = finished && rig->waitFinished(kRequests, std::chrono::seconds(300));
        } else {
            for (std::size_t i = 0; i < kRequests && finished; ++i) {
                rig->run([&](RequestChannel& channel) { channel.addRequest(requests[i]); });
                finished = rig->waitFinished(i + 1, std::chrono::seconds(60));
            }
        }
        state.PauseTiming();
        messageBytes = rig->endpoint.messages().at(0).bytes.size();
        batches = rig->endpoint.batchSizes().size();
        rig.reset();
        state.ResumeTiming();
    }
    if (!finished) state.SkipWithError("requests did not finish");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRequests));
    state.counters["batches"] = static_cast<double>(batches);
    state.counters["request_bytes"] = static_cast<double>(messageBytes);
    state.counters["response_bytes"] = static_cast<double>(response.size());
}

BENCHMARK(BM_TestRequestRoundTrips)->Arg(100)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
