// A full reload of the account into the cache, as the events request does it when the service
// answers with the whole account: the cache truncated, the file system and every node stored
// (decrypted on the way), the batch committed with its status. The account is the drive with
// folders of 1,000 files each; 10,000 and 100,000 nodes. Reported: nodes per second of the
// reload, from the answer's application to the commit. The cache lives in the temporary
// folder: TMPDIR=/dev/shm keeps the disk out of the figures.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <map>

#include "GetEventsResponse_generated.h"
#include "events_rig.h"
#include "interleaved_runs.h"
#include "request/node_message_conversion.h"
#include "support/response_framing.h"

namespace velmora {
namespace {

using bench::Bytes;
using bench::kDriveFs;
using bench::Listing;
constexpr int kFilesPerFolder = 1000;
constexpr std::uint64_t kReloadStatus = 9;

const Listing& reloadListing(int files) {
    static std::map<int, Listing> listings;
    auto found = listings.find(files);
    if (found == listings.end()) {
        found = listings.emplace(files, Listing(files, kFilesPerFolder)).first;
    }
    return found->second;
}

// The events answer that hands over the whole account: its file system and its nodes.
struct FullAnswer : bench::PlainAnswer {
    explicit FullAnswer(const Listing& listing) {
        flatbuffers::FlatBufferBuilder fbb;
        std::vector<flatbuffers::Offset<NodeMessage>> tables;
        tables.reserve(listing.nodes.size());
        for (const auto& node : listing.nodes) {
            tables.push_back(createNodeMessage(fbb, *node));
        }
        const auto nodes = fbb.CreateVector(tables);
        const auto nodeKey = fbb.CreateVector(listing.wrappedFsNodeKey);
        const auto fsKey = fbb.CreateVector(listing.wrappedFsKey);
        FilesystemMessageBuilder fs(fbb);
        fs.add_handle(kDriveFs);
        fs.add_type(0);
        fs.add_nodekey(nodeKey);
        fs.add_filesystemKey(fsKey);
        std::vector<flatbuffers::Offset<FilesystemMessage>> filesystems{fs.Finish()};
        const auto fsVector = fbb.CreateVector(filesystems);
        GetEventsResponseBuilder response(fbb);
        response.add_full(true);
        response.add_accountStatus(kReloadStatus);
        response.add_filesystems(fsVector);
        response.add_nodes(nodes);
        take(test::lengthFramed(fbb, response.Finish().Union(), "GEER"));
    }
};

using ReloadClock = std::chrono::steady_clock;

void BM_FullReload(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const Listing& listing = reloadListing(files);
    const FullAnswer answer(listing);
    bench::EventsRig rig(listing);
    int session = 0;
    double seconds = 0;
    for (auto _ : state) {
        rig.login(session++);
        const auto start = ReloadClock::now();
        const std::size_t listed = rig.apply(answer, kReloadStatus);
        const auto end = ReloadClock::now();
        rig.close();
        if (listed != static_cast<std::size_t>(std::min(files, kFilesPerFolder))) {
            state.SkipWithError("the reload did not store the tree");
            break;
        }
        const double run = std::chrono::duration<double>(end - start).count();
        seconds += run;
        state.SetIterationTime(run);
    }
    state.counters["nodes"] = static_cast<double>(listing.nodes.size());
    state.counters["nodes_per_s"] =
        static_cast<double>(listing.nodes.size()) * state.iterations() / seconds;
}
BENCHMARK(BM_FullReload)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::bench::runInterleaved(argc, argv, 3);
}
