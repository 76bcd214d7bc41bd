/*
 * Provides test helpers: deterministic byte patterns, pointing the deployment settings at a
 * loopback cloud, and TransferRunner, which builds transfer records and runs them as
 * RecordListTransferAction jobs on a CloudClient's transfer manager. run and start create the
 * action data with a process-wide unique id and call launch, which builds the action on the
 * client's loop, registers it in actions_ and hands ownership to the manager. The runner is each
 * action's listener: onActionFinish appends the id to finished_ under mutex_ and wakes wait, which
 * then copies the action's nodes on the loop. actions_ is only touched inside onLoop callbacks,
 * while finished_ is guarded by the mutex.
 */
#include "transfer_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "config/deployment_settings.h"
#include "support/record_list_transfer_action.h"
#include "transfer/transfer_manager.h"
#include "velmora/mutable_action_data.h"

namespace velmora::test {
namespace {
// Atomic and shared by every runner in the process, so actions started by the uploader and the
// downloader never share an id.
std::atomic<std::int32_t> nextActionId{5000};
}  // namespace

std::vector<std::uint8_t> patternedBytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    // Multiplying by seed + 1 keeps seed 0 from starting at state 0; the same size and seed always
    // give the same bytes.
    std::uint32_t state = 0x9e3779b9u * (seed + 1u);
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Each byte is the top 8 bits of the state after one multiply-add step.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

void useLoopbackCloud(const LoopbackCloudService& cloud) {
    auto& deployment = deploymentSettings();
    deployment.apiUrl = cloud.endpoint.url();
    deployment.apiQueryValue = "TestTest";
    deployment.apiPin = cloud.service.pin();
    deployment.caBundle = cloud.service.caFile();
}

TransferOutcome TransferRunner::run(std::int32_t kind,
                                    std::vector<std::shared_ptr<MutableTransferData>> records,
                                    bool deferFinish,
                                    std::function<void(MutableTransferData&)> progress,
                                    std::chrono::seconds limit) {
    TransferOutcome outcome;
    outcome.records = records;
    // Only kind 0 gets the first action type; any other kind, not just 1, gets the second.
    outcome.action = std::make_shared<MutableActionData>(kind == 0 ? 26 : 27);
    outcome.action->setId(nextActionId++);
    launch(outcome, kind, deferFinish, std::move(progress));
    // run blocks here, so the returned outcome already has finished and nodes set, or finished
    // false after limit.
    wait(outcome, limit);
    return outcome;
}

TransferOutcome TransferRunner::start(std::int32_t kind,
                                      std::vector<std::shared_ptr<MutableTransferData>> records,
                                      std::function<void(MutableActionData&)> prepare) {
    TransferOutcome outcome;
    outcome.records = records;
    outcome.action = std::make_shared<MutableActionData>(kind == 0 ? 26 : 27);
    outcome.action->setId(nextActionId++);
    // prepare runs before launch, so anything it sets on the action data is there when the action
    // is built from it.
    if (prepare) prepare(*outcome.action);
    launch(outcome, kind, false, {});
    return outcome;
}

void TransferRunner::launch(TransferOutcome& outcome, std::int32_t kind, bool deferFinish,
                            std::function<void(MutableTransferData&)> progress) {
    client_.onLoop([&] {
        TransferManager* manager = client_.manager().getTransferManager();
        auto action = std::make_unique<RecordListTransferAction>(*manager, outcome.action, kind,
                                                                 this, deferFinish);
        if (progress) action->onProgress(progress);
        for (auto& record : outcome.records) action->add(record);
        // A raw pointer is kept before ownership moves to the manager, so wait can read this
        // action's nodes later.
        actions_[outcome.action->getId()] = action.get();
        manager->addTransferAction(std::move(action));
    });
}

void TransferRunner::wait(TransferOutcome& outcome, std::chrono::seconds limit) {
    const std::int32_t id = outcome.action->getId();
    {
        std::unique_lock lock(mutex_);
        // wait_for with a predicate returns whether the id appeared before the limit; a finish
        // reported before wait was called is still found because finished_ keeps every id.
        outcome.finished = changed_.wait_for(lock, limit, [&] {
            return std::find(finished_.begin(), finished_.end(), id) != finished_.end();
        });
    }
    // Nodes are read only for a finished action, and on the loop, the only place actions_ is used.
    if (outcome.finished) {
        client_.onLoop([&] {
            for (const auto& [priority, node] : actions_.at(id)->nodes()) outcome.nodes.push_back(node);
        });
    }
}

std::shared_ptr<MutableTransferData> TransferRunner::upload(const std::string& path,
                                                            std::uint64_t parent) {
    auto record = std::make_shared<MutableTransferData>();
    record->setFile(path);
    record->setNodeId(parent);
    // The size is read from the file once, now; if the file changes before the transfer runs, the
    // record keeps this older size.
    record->setSize(static_cast<std::int64_t>(std::filesystem::file_size(path)));
    std::vector<std::uint8_t> key(32);
    std::random_device random;
    // The cast keeps the low byte of each random value, giving a fresh 32-byte key per record.
    for (auto& byte : key) byte = static_cast<std::uint8_t>(random());
    record->setKey(&key);
    record->setScheme(0);
    return record;
}

std::shared_ptr<MutableTransferData> TransferRunner::download(std::uint64_t id,
                                                              const std::string& path,
                                                              std::int64_t start,
                                                              std::int64_t end) {
    std::shared_ptr<MutableNodeData> node;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls this client's cache every 50 ms for up to 120 s, since a node uploaded by the other
    // device shows up here only after some delay.
    while (!node && std::chrono::steady_clock::now() < deadline) {
        node = client_.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(id, done); });
        if (!node) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A non-fatal expectation: on timeout the record is still returned, without size, key or
    // scheme.
    EXPECT_TRUE(node) << "node " << id << " never reached the cache";
    auto record = std::make_shared<MutableTransferData>();
    record->setNodeId(id);
    // An empty path leaves no file set, so the download goes to the record's memory buffer.
    if (!path.empty()) record->setFile(path);
    if (node) {
        // As the transfer actions make them: a download record knows its node's size.
        record->setSize(node->getSize());
        record->setKey(node->getKey());
        record->setScheme(node->getScheme());
    }
    record->setStartOffset(start);
    record->setEndOffset(end);
    return record;
}

void TransferRunner::onActionFinish(std::shared_ptr<ActionData> action) {
    // Launch registers this runner as the listener; the lock orders the push against wait's
    // predicate check, and notify_all wakes every waiter to recheck its own id.
    std::lock_guard lock(mutex_);
    finished_.push_back(action->getId());
    changed_.notify_all();
}

}  // namespace velmora::test
