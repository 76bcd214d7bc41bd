// A listing of 100,000 encrypted nodes added through the cache (addNodes: key unwrap,
// attributes, fingerprint check, insert into the cache file), against the bare crypto chain
// per node on the same loops (derive, unwrap, attributes blob, fingerprint, one node after the
// other). Reported: nodes per second of both, and crypto_share = chain time / cache time; the
// goal is >= 0.5 (the cache's own work costs no more than the crypto it waits for).
// Also the heap a node costs once it is held: the listing's files added under a folder whose
// children are in memory, as an upload's add-nodes answer lands, with the listing let go after.
// The file lives in the temporary folder: TMPDIR=/dev/shm keeps the disk out of the figures.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <future>
#include <string>

#include "cloud/cloud.h"
#include "crypto/crypto_manager.h"
#include "crypto/cryptopp_crypto.h"
#include "database/encrypted_node_data.h"
#include "database/filesystem_data.h"
#include "database/sqlite_database.h"
#include "loop/libuv_loop.h"
#include "encrypted_listing.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

using bench::Bytes;
using bench::kDrive;
using bench::kDriveFs;
using bench::kFolder;
using bench::Listing;
constexpr std::uint64_t kAccount = 77;
constexpr int kFiles = 100000;

const Listing& listing() {
    static const Listing shared(kFiles);
    return shared;
}

// The loops, the crypto module, the database and the cache, as the API manager wires them.
class Rig {
public:
    Rig() {
        spdlog::set_level(spdlog::level::warn);
        sdkLoop_.start();
        databaseLoop_.start();
        cryptoLoop_.start();
        module_ = std::make_unique<CryptoppCrypto>(&cryptoLoop_, &sdkLoop_);
        crypto_ = std::make_unique<CryptoManager>(module_.get());
        database_ = std::make_unique<SQLiteDatabase>(&databaseLoop_, &sdkLoop_);
        cloud_ = std::make_unique<Cloud>(crypto_.get(), database_.get(), &sdkLoop_,
                                         folder_.path().string());
    }
    ~Rig() {
        run<int>([this](auto done) {
            cloud_->remove([this, done] {
                cloud_.reset();
                done(0);
            });
        });
        cryptoLoop_.stop();
        cryptoLoop_.join();
        databaseLoop_.stop();
        databaseLoop_.join();
        sdkLoop_.stop();
        sdkLoop_.join();
    }

    template <class Result, class Start>
    Result run(Start start) {
        std::promise<Result> result;
        sdkLoop_.post(
            [&] { start([&result](Result value) { result.set_value(std::move(value)); }); });
        return result.get_future().get();
    }

    // A new session (a new cache file) with the listing's file system.
    void open(int session) {
        const Listing& l = listing();
        run<int>([this, &l, session](auto done) {
            cloud_->initialize(l.master, l.fingerprintKey, {}, {},
                               "bench" + std::to_string(100 + session), kAccount,
                               [this, &l, done] {
                                   auto fs = std::make_shared<FilesystemData>();
                                   fs->setId(kDriveFs);
                                   fs->setType(0);
                                   fs->setNodeKey(std::make_unique<Bytes>(l.wrappedFsNodeKey));
                                   fs->setFilesystemKey(std::make_unique<Bytes>(l.wrappedFsKey));
                                   cloud_->addFilesystem(fs, [done](bool) { done(0); });
                               });
        });
    }
    std::size_t addNodes(std::shared_ptr<Cloud::EncryptedNodeList> nodes) {
        return run<std::size_t>([this, nodes](auto done) {
            cloud_->beginTransaction();
            cloud_->addNodes(nodes, [this, done](std::shared_ptr<Cloud::NodeList> added) {
                const std::size_t count = added ? added->size() : 0;
                cloud_->endTransaction(1, [done, count] { done(count); });
            });
        });
    }
    void remove() {
        run<int>([this](auto done) { cloud_->remove([done] { done(0); }); });
    }
    // Brings the folder's (empty) children list into memory, so what lands in it stays there.
    void loadChildren(std::uint64_t parent) {
        run<int>([this, parent](auto done) {
            cloud_->getChildNodes(parent, 0, [done](auto) { done(0); });
        });
    }
    std::int32_t count() {
        return run<std::int32_t>([this](auto done) { done(cloud_->getNodeCount()); });
    }

    // The bare chain for every node, one after the other, on the same loops.
    std::size_t chain(std::shared_ptr<Cloud::EncryptedNodeList> nodes) {
        return run<std::size_t>([this, nodes](auto done) {
            auto next = std::make_shared<std::function<void(std::size_t)>>();
            auto opened = std::make_shared<std::size_t>(0);
            *next = [this, nodes, next, opened, done](std::size_t index) {
                if (index == nodes->size()) {
                    done(*opened);
                    *next = nullptr;
                    return;
                }
                const Listing& l = listing();
                auto node = (*nodes)[index];
                const Bytes* parentKey = index == 0   ? &l.master
                                         : index == 1 ? &l.driveKey
                                                      : &l.folderKey;
                crypto_->deriveNodeKey(0, &l.filesystemKey, parentKey, [=](std::unique_ptr<Bytes> d) {
                    auto derived = std::shared_ptr<Bytes>(std::move(d));
                    crypto_->decryptNodeKey(
                        0, node->getEncryptedChildKey(), derived.get(),
                        // The derived key must outlive the unwrap on the crypto loop.
                        [=, held = derived](std::unique_ptr<Bytes> key) {
                            if (key == nullptr) {
                                (*next)(nodes->size());
                                return;
                            }
                            node->setKey(key->data(), key->size());
                            const Bytes* blob = node->getEncryptedAttributes();
                            if (blob == nullptr) {
                                (*next)(index + 1);
                                return;
                            }
                            crypto_->decryptAttributes(
                                0, blob->data(), blob->size(), node, [=](bool ok) {
                                    *opened += ok ? 1 : 0;
                                    const Bytes* hash = node->getHash();
                                    if (hash == nullptr) {
                                        (*next)(index + 1);
                                        return;
                                    }
                                    crypto_->hashFingerprint(
                                        0, hash, &listing().fingerprintKey,
                                        [=](std::unique_ptr<Bytes> digest) {
                                            benchmark::DoNotOptimize(
                                                *digest == *node->getEncryptedFingerprint());
                                            (*next)(index + 1);
                                        });
                                });
                        });
                });
            };
            (*next)(0);
        });
    }

private:
    test::TempFolder folder_;
    LibuvLoop sdkLoop_;
    LibuvLoop databaseLoop_;
    LibuvLoop cryptoLoop_;
    std::unique_ptr<CryptoppCrypto> module_;
    std::unique_ptr<CryptoManager> crypto_;
    std::unique_ptr<SQLiteDatabase> database_;
    std::unique_ptr<Cloud> cloud_;
};

using Clock = std::chrono::steady_clock;

// One iteration: the bare chain over the listing, then the listing through addNodes into a
// fresh cache file. The iteration time is the cache's.
void BM_AddNodesOf100000(benchmark::State& state) {
    Rig rig;
    const std::size_t total = listing().nodes.size();
    int session = 0;
    double chainSeconds = 0;
    double cacheSeconds = 0;
    for (auto _ : state) {
        auto forChain = listing().copy();
        auto forCache = listing().copy();
        rig.open(session++);
        const auto chainStart = Clock::now();
        const std::size_t opened = rig.chain(forChain);
        const auto cacheStart = Clock::now();
        const std::size_t added = rig.addNodes(forCache);
        const auto cacheEnd = Clock::now();
        if (opened != total - 1 || added != total) {
            state.SkipWithError("the listing did not decrypt");
            break;
        }
        const double chain = std::chrono::duration<double>(cacheStart - chainStart).count();
        const double cache = std::chrono::duration<double>(cacheEnd - cacheStart).count();
        chainSeconds += chain;
        cacheSeconds += cache;
        state.SetIterationTime(cache);
        rig.remove();
    }
    state.counters["nodes"] = static_cast<double>(total);
    state.counters["cache_nodes_per_s"] = total * state.iterations() / cacheSeconds;
    state.counters["chain_nodes_per_s"] = total * state.iterations() / chainSeconds;
    state.counters["crypto_share"] = chainSeconds / cacheSeconds;
}
BENCHMARK(BM_AddNodesOf100000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Bytes of heap in use in every arena, as the allocator counts them (chunks handed out, large
// ones mapped on their own included): unlike resident memory it does not depend on when pages
// go back.
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// Heap held per node once the files of the listing are in memory: the drive and folder go in
// first, the folder's children are loaded, then the files arrive in one add-nodes answer and
// the answer's own list is let go.
void BM_HeapPerNodeAdded(benchmark::State& state) {
    Rig rig;
    const Listing& l = listing();
    int session = 0;
    for (auto _ : state) {
        rig.open(session++);
        auto roots = std::make_shared<Cloud::EncryptedNodeList>();
        roots->push_back(std::make_shared<EncryptedNodeData>(*l.nodes[0]));
        roots->push_back(std::make_shared<EncryptedNodeData>(*l.nodes[1]));
        rig.addNodes(roots);
        roots.reset();
        rig.loadChildren(kDrive);
        rig.loadChildren(kFolder);
        const std::int32_t countBefore = rig.count();
        const double heapBefore = heapInUse();
        {
            auto files = std::make_shared<Cloud::EncryptedNodeList>(std::next(l.nodes.begin(), 2),
                                                                    l.nodes.end());
            for (auto& node : *files) {
                node = std::make_shared<EncryptedNodeData>(*node);
            }
            rig.addNodes(std::move(files));
        }
        // Read on the loop after the answer's task has ended and let its list go.
        const double held = rig.count() - countBefore;
        if (held != static_cast<double>(l.nodes.size() - 2)) {
            state.SkipWithError("the files did not stay in memory");
            break;
        }
        state.counters["nodes_held"] = held;
        state.counters["heap_bytes_per_node"] = (heapInUse() - heapBefore) / held;
        rig.remove();
    }
}
BENCHMARK(BM_HeapPerNodeAdded)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
