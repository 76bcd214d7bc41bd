/*
 * Sets up two clients of one account, seeds the account through "a", fetches each client's nodes,
 * and keeps one listener that hears every action handed over here. A test starts an action on a
 * client's loop with startTransfer or handOver, then blocks in waitFinished on the listener's
 * condition variable until that action's id has a finish. The query helpers read the listener's
 * maps under the same mutex. Node lookups poll a client's cache for up to 120 seconds, and the
 * tree helpers write local folders, upload them from "a" and wait for "b" to catch up before
 * returning the folder id.
 */
#include "transfer_action_fixture.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "database/mutable_node_data.h"
#include "request/get_nodes_request.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "transfer/transfer_manager.h"
#include "transfer_client.h"

namespace velmora::test {

// Counts the finishes the caller hears, by action id.
// Also remembers every record an action showed in its progress, and how many of them were
// still held by anyone when the action's finish was heard.
class TransferActionFixture::Listener : public ActionListener {
public:
    void onActionProgress(std::shared_ptr<ActionData> action) override {
        auto record = action->getTransfer();
        // Progress without a transfer record is ignored, so the queued bytes below are those of
        // the first progress that carries a record.
        if (!record) return;
        std::lock_guard lock(mutex);
        // try_emplace leaves an existing entry alone, so later progress never overwrites the first
        // value.
        queuedAtFirstProgress.try_emplace(action->getId(), action->getValue1());
        auto& records = seen[action->getId()];
        // Two weak pointers name the same record when neither is owner_before the other. That test
        // still works after the record expired, so a record reported in three progress calls is
        // stored once.
        const bool known = std::any_of(records.begin(), records.end(), [&](const auto& old) {
            return !old.owner_before(record) && !record.owner_before(old);
        });
        if (!known) records.push_back(record);
    }
    void onActionFinish(std::shared_ptr<ActionData> action) override {
        // As the BACKUP action does: the scheduler hears its runs end.
        auto mutableAction = std::dynamic_pointer_cast<MutableActionData>(action);
        // This forwarding runs before the mutex is taken, so the action's own listener never runs
        // while this listener's lock is held.
        if (mutableAction && mutableAction->getListener()) {
            mutableAction->getListener()->onActionFinish(action);
        }
        std::lock_guard lock(mutex);
        auto& records = seen[action->getId()];
        // Counts the stored weak pointers that have not expired, meaning records some shared_ptr
        // still owned at the moment the finish was heard.
        aliveAtFinish[action->getId()] = static_cast<int>(std::count_if(
            records.begin(), records.end(), [](const auto& record) { return !record.expired(); }));
        ++finished[action->getId()];
        // The count is raised under the mutex before notifying, and waitFinished checks it under
        // the same mutex, so a finish heard before the wait starts is not missed.
        changed.notify_all();
    }
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int32_t, int> finished;
    std::map<std::int32_t, std::vector<std::weak_ptr<TransferData>>> seen;
    std::map<std::int32_t, int> aliveAtFinish;
    std::map<std::int32_t, std::int64_t> queuedAtFirstProgress;
};

namespace {
// Shared by every fixture in the process and atomic, because handOver can run on either client's
// loop thread.
std::atomic<std::int32_t> nextId{9000};
}  // namespace

void TransferActionFixture::SetUp() {
    CloudFixture::SetUp();
    listener_ = std::make_shared<Listener>();
    a = std::make_unique<CloudClient>("session-a", master, fingerprintKey);
    b = std::make_unique<CloudClient>("session-b", master, fingerprintKey);
    seedAccount(*a);
    for (CloudClient* client : {a.get(), b.get()}) {
        auto action = std::make_shared<MutableActionData>(0);
        client->send(std::make_shared<GetNodesRequest>(action));
        // An ASSERT here leaves SetUp early, before drive is set, so drive stays 0.
        ASSERT_TRUE(action->getError().isSuccess());
    }
    // at(0) throws if the cloud has no root yet.
    drive = cloud.rootIds().at(0);
}

void TransferActionFixture::TearDown() {
    // The clients first: a transfer still running reports its end to the listener.
    a.reset();
    b.reset();
    // Warnings and errors are printed only for a failed test, to keep passing runs quiet.
    if (HasFailure()) {
        // What went wrong, as the SDK logged it.
        for (const auto& line : log.lines()) {
            if (line.level >= spdlog::level::warn) std::cerr << line.function << ": " << line.text << "\n";
        }
    }
    CloudFixture::TearDown();
}

void TransferActionFixture::startTransfer(CloudClient& client,
                                          const std::shared_ptr<MutableActionData>& action,
                                          const std::function<void()>& then) {
    client.onLoop([&] {
        handOver(client, action);
        // The hand-over and `then` run in one loop task, so `then` sees the action already known
        // to the transfer manager.
        if (then) then();
    });
}

void TransferActionFixture::handOver(CloudClient& client,
                                     const std::shared_ptr<MutableActionData>& action) {
    // Id 0 means unassigned. The listener keys all of its maps by this id, so the action must keep
    // it for the later queries.
    if (action->getId() == 0) action->setId(nextId++);
    // The manager gets a raw pointer; listener_ lives as long as the fixture, and TearDown drops
    // the clients first.
    client.manager().getTransferManager()->processTransferAction(action, listener_.get());
}

bool TransferActionFixture::waitFinished(const std::shared_ptr<MutableActionData>& action,
                                         std::chrono::seconds limit) {
    std::unique_lock lock(listener_->mutex);
    // With a predicate, wait_for returns the predicate's last value: true once one finish is
    // counted, false when the limit passes without one.
    return listener_->changed.wait_for(lock, limit,
                                       [&] { return listener_->finished.count(action->getId()); });
}

bool TransferActionFixture::runTransfer(CloudClient& client,
                                        const std::shared_ptr<MutableActionData>& action,
                                        std::chrono::seconds limit) {
    startTransfer(client, action);
    return waitFinished(action, limit);
}

int TransferActionFixture::finishes(const std::shared_ptr<MutableActionData>& action) const {
    std::lock_guard lock(listener_->mutex);
    auto found = listener_->finished.find(action->getId());
    return found == listener_->finished.end() ? 0 : found->second;
}

int TransferActionFixture::recordsSeen(const std::shared_ptr<MutableActionData>& action) const {
    std::lock_guard lock(listener_->mutex);
    auto found = listener_->seen.find(action->getId());
    return found == listener_->seen.end() ? 0 : static_cast<int>(found->second.size());
}

// -1 here, like in bytesQueuedAtFirstProgress, means the finish (or the first progress) was not
// heard yet. The two counters above answer 0 instead.
int TransferActionFixture::recordsAliveAtFinish(const std::shared_ptr<MutableActionData>& action) const {
    std::lock_guard lock(listener_->mutex);
    auto found = listener_->aliveAtFinish.find(action->getId());
    return found == listener_->aliveAtFinish.end() ? -1 : found->second;
}

std::int64_t TransferActionFixture::bytesQueuedAtFirstProgress(
    const std::shared_ptr<MutableActionData>& action) const {
    std::lock_guard lock(listener_->mutex);
    auto found = listener_->queuedAtFirstProgress.find(action->getId());
    return found == listener_->queuedAtFirstProgress.end() ? -1 : found->second;
}

std::shared_ptr<MutableActionData> TransferActionFixture::folderUpload(const std::string& path,
                                                                        std::uint64_t parent) {
    auto action = std::make_shared<MutableActionData>(ActionType::UPLOAD);
    // The node type goes in number 1, the local path in text 5 and the parent folder in node id 3.
    action->setNumber1(kNodeFolder);
    action->setText5(path);
    action->setNodeId3(parent);
    return action;
}

std::shared_ptr<MutableActionData> TransferActionFixture::folderDownload(ActionType type,
                                                                          std::uint64_t id,
                                                                          const std::string& path) {
    auto action = std::make_shared<MutableActionData>(type);
    // Looked up in b's cache, waiting up to 120 seconds. If the node never arrives, the
    // expectation fails but a folder action with a null node is still returned.
    auto node = nodeOf(*b, id);
    EXPECT_TRUE(node) << "node " << id << " never reached the cache";
    action->setNode(node);
    action->setNumber1(node ? node->getType() : kNodeFolder);
    action->setNodeId2(id);
    action->setText5(path);
    return action;
}

std::shared_ptr<MutableNodeData> TransferActionFixture::nodeOf(CloudClient& client,
                                                               std::uint64_t id) {
    std::shared_ptr<MutableNodeData> node;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Tries every 50 ms until found or the deadline passes, roughly 2400 tries at most, then
    // returns null.
    while (!node && std::chrono::steady_clock::now() < deadline) {
        node = client.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(id, done); });
        if (!node) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return node;
}

std::shared_ptr<MutableNodeData> TransferActionFixture::childOf(CloudClient& client,
                                                                std::uint64_t parent,
                                                                const std::string& name) {
    std::shared_ptr<MutableNodeData> node;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!node && std::chrono::steady_clock::now() < deadline) {
        node = client.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeByName(parent, name, done); });
        if (!node) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return node;
}

void TransferActionFixture::writeSampleTree(const std::string& root) {
    namespace fs = std::filesystem;
    // create_directories makes nested and deeper along the way to deepest.
    fs::create_directories(root + "/nested/deeper/deepest");
    fs::create_directories(root + "/empty");
    fs::create_directories(root + "/nested/also empty");
    fs::create_directories(root + "/Ünïcödé ✓");
    writeBytes(root + "/zero", {});
    // 3 × 1048576 + 5 = 3145733 bytes. Together with 100, 4096 and 777 below, this gives
    // kSampleSize, 3150706; the empty file adds nothing.
    writeBytes(root + "/big.bin", patternedBytes(3 * 1048576 + 5, 1));
    writeBytes(root + "/nested/small.txt", patternedBytes(100, 2));
    writeBytes(root + "/nested/deeper/deepest/leaf", patternedBytes(4096, 3));
    writeBytes(root + "/Ünïcödé ✓/résumé – 日本.txt", patternedBytes(777, 4));
}

std::uint64_t TransferActionFixture::uploadSampleTree() {
    const auto source = files.file("tree");
    writeSampleTree(source);
    auto upload = folderUpload(source, drive);
    EXPECT_TRUE(runTransfer(*a, upload));
    EXPECT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
    // Looked up on "a" first, since "b" learns of the folder only through caughtUp.
    auto folder = childOf(*a, drive, "tree");
    EXPECT_TRUE(folder);
    EXPECT_TRUE(caughtUp(*b));
    // 0 stands for a folder that never appeared.
    return folder ? folder->getId() : 0;
}

std::uint64_t TransferActionFixture::uploadWideTree(int count) {
    const auto source = files.file("wide");
    std::filesystem::create_directories(source + "/nothing");
    std::filesystem::create_directories(source + "/files");
    for (int i = 0; i < count; ++i) {
        char name[16];
        // %04d pads the index, so i = 7 gives "0007", the file "f0007" and the content bytes
        // '0','0','0','7'.
        std::snprintf(name, sizeof name, "%04d", i);
        // The number itself: no two files alike, so none is taken for another's copy.
        writeBytes(source + "/files/f" + name, std::vector<std::uint8_t>(name, name + 4));
    }
    auto upload = folderUpload(source, drive);
    // A longer limit than the default 120 seconds, since each of `count` files is its own upload.
    EXPECT_TRUE(runTransfer(*a, upload, std::chrono::seconds(600)));
    EXPECT_TRUE(upload->getError().isSuccess()) << upload->getErrorName();
    auto folder = childOf(*a, drive, "wide");
    EXPECT_TRUE(folder);
    EXPECT_TRUE(caughtUp(*b));
    return folder ? folder->getId() : 0;
}

std::string TransferActionFixture::diff(const std::string& left, const std::string& right) {
    // Stderr is merged into the output, so a missing folder also gives a non-empty result rather
    // than an empty match.
    return commandOutput("diff -r '" + left + "' '" + right + "' 2>&1");
}

void TransferActionFixture::expectSampleTreeDownloaded(const std::shared_ptr<MutableActionData>& download,
                                                       const std::string& target) {
    EXPECT_TRUE(download->getError().isSuccess()) << download->getErrorName();
    EXPECT_EQ(download->getNumber3(), 0);
    // Value 1 must be all 3150706 bytes and value 2 the same, so every queued byte was also
    // counted as done.
    EXPECT_EQ(download->getValue1(), kSampleSize);
    EXPECT_EQ(download->getValue2(), download->getValue1());
    EXPECT_EQ(diff(files.file("tree"), target), "");
    // Exactly one finish: a second one heard for the same action fails here.
    EXPECT_EQ(finishes(download), 1);
}

}  // namespace velmora::test
