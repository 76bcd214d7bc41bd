// Replaying 10,000 node changes from one events answer into the cache (the events request reads
// the run, then each change is applied through its request: the node added, its path taken, its
// event published), against Cloud::addNodes on the same encrypted list in the same run. Both
// commit their transaction. Reported: nodes per second of both and replay_share = addNodes time
// / replay time; the goal is >= 0.7. The cache lives in the temporary folder: TMPDIR=/dev/shm
// keeps the disk out of the figures.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "AddNodesResponse_generated.h"
#include "GetEventsResponse_generated.h"
#include "events_rig.h"
#include "support/response_framing.h"

namespace velmora {
namespace {

using bench::Bytes;
using bench::kDriveFs;
using bench::Listing;
constexpr int kChanges = 10000;

const Listing& listing() {
    static const Listing shared(kChanges);
    return shared;
}

// The events answer: one added-node change per file of the listing.
struct EventsAnswer : bench::PlainAnswer {
    EventsAnswer() {
        Bytes run;
        for (std::size_t i = 2; i < listing().nodes.size(); ++i) {
            const auto& node = *listing().nodes[i];
            flatbuffers::FlatBufferBuilder fbb;
            std::vector<flatbuffers::Offset<NodeMessage>> tables{createNodeMessage(fbb, node)};
            const auto vector = fbb.CreateVector(tables);
            AddNodesResponseBuilder response(fbb);
            response.add_clientId(1);
            response.add_nodes(vector);
            const Bytes item = test::lengthFramed(fbb, response.Finish().Union(), "ADNR");
            run.insert(run.end(), item.begin(), item.end());
        }
        flatbuffers::FlatBufferBuilder fbb;
        const auto events = fbb.CreateVector(run);
        GetEventsResponseBuilder response(fbb);
        response.add_events(events);
        response.add_accountStatus(2);
        take(test::lengthFramed(fbb, response.Finish().Union(), "GEER"));
    }
};

// Each session is a new cache file holding the drive's file system, the drive and the folder.
class Rig : public bench::EventsRig {
public:
    Rig() : EventsRig(listing()) {}

    void open(int session) {
        const Listing& l = listing();
        login(session, [&l](Cloud& cloud, std::function<void()> done) {
            auto fs = std::make_shared<FilesystemData>();
            fs->setId(kDriveFs);
            fs->setType(0);
            fs->setNodeKey(std::make_unique<Bytes>(l.wrappedFsNodeKey));
            fs->setFilesystemKey(std::make_unique<Bytes>(l.wrappedFsKey));
            cloud.addFilesystem(fs, [&l, &cloud, done](bool) {
                auto top = std::make_shared<Cloud::EncryptedNodeList>();
                top->push_back(std::make_shared<EncryptedNodeData>(*l.nodes[0]));
                top->push_back(std::make_shared<EncryptedNodeData>(*l.nodes[1]));
                cloud.addNodes(top, [done](auto) { done(); });
            });
        });
    }

    // The files through Cloud::addNodes in one transaction.
    std::size_t addNodes() {
        auto files = std::make_shared<Cloud::EncryptedNodeList>();
        for (std::size_t i = 2; i < listing().nodes.size(); ++i) {
            files->push_back(std::make_shared<EncryptedNodeData>(*listing().nodes[i]));
        }
        return run<std::size_t>([this, files](auto done) {
            manager().beginTransaction();
            manager().getCloud()->addNodes(files, [this, done](std::shared_ptr<Cloud::NodeList> added) {
                const std::size_t count = added ? added->size() : 0;
                manager().endTransaction(2, std::string(), [done, count] { done(count); });
            });
        });
    }

    // The events answer read and its changes applied, then committed; the files in the cache.
    std::size_t replay(const EventsAnswer& answer) { return apply(answer, 2); }
};

using Clock = std::chrono::steady_clock;

void BM_ReplayOf10000Changes(benchmark::State& state) {
    Rig rig;
    const EventsAnswer answer;
    int session = 0;
    double addSeconds = 0;
    double replaySeconds = 0;
    for (auto _ : state) {
        rig.open(session++);
        const auto addStart = Clock::now();
        const std::size_t added = rig.addNodes();
        const auto addEnd = Clock::now();
        rig.close();
        rig.open(session++);
        const auto replayStart = Clock::now();
        const std::size_t replayed = rig.replay(answer);
        const auto replayEnd = Clock::now();
        rig.close();
        if (added != kChanges || replayed != kChanges) {
            state.SkipWithError("the changes were not all added");
            break;
        }
        addSeconds += std::chrono::duration<double>(addEnd - addStart).count();
        const double replay = std::chrono::duration<double>(replayEnd - replayStart).count();
        replaySeconds += replay;
        state.SetIterationTime(replay);
    }
    state.counters["changes"] = kChanges;
    state.counters["replay_nodes_per_s"] = kChanges * state.iterations() / replaySeconds;
    state.counters["addnodes_nodes_per_s"] = kChanges * state.iterations() / addSeconds;
    state.counters["replay_share"] = addSeconds / replaySeconds;
}
BENCHMARK(BM_ReplayOf10000Changes)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
