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

void BM_TestRequestRoundTrips(benchmark::State& state) {
    const auto batch = static_cast<std::size_t>(state.range(0));
    const auto response = testResponse();
    std::size_t messageBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::ApiChannelRig rig;
        rig.endpoint.handle("TESM", [&](const test::ApiMessage&) { return response; });
        state.ResumeTiming();
        // Each batch is queued whole once the previous one has finished, so every batch
        // carries exactly `batch` requests.
        for (std::size_t sent = 0; sent < kRequests; sent += batch) {
            std::vector<std::shared_ptr<TestRequest>> requests;
            for (std::size_t i = 0; i < batch; ++i) {
                requests.push_back(std::make_shared<TestRequest>(std::make_shared<MutableActionData>(0)));
                requests.back()->setListener(&rig);
            }
            rig.run([&](RequestChannel& channel) {
                for (const auto& request : requests) channel.addRequest(request);
            });
            if (!rig.waitFinished(sent + batch, std::chrono::seconds(120))) {
                state.SkipWithError("requests did not finish");
                return;
            }
        }
        state.PauseTiming();
        messageBytes = rig.endpoint.messages().at(0).bytes.size();
        if (rig.endpoint.batchSizes().size() != kRequests / batch) state.SkipWithError("unexpected batching");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRequests));
    state.counters["request_bytes"] = static_cast<double>(messageBytes);
    state.counters["response_bytes"] = static_cast<double>(response.size());
}

BENCHMARK(BM_TestRequestRoundTrips)->Arg(100)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
