/*
 * Builds STREAM action data for one client, hands the actions to that client's streaming or
 * metadata manager inside a task posted with `onLoop`, with this object as their listener, and
 * counts how often each action is reported finished so a test can wait on them. onActionFinish
 * records under `mutex_` and wakes `changed_`; waitFor and finishes read the same map under the
 * same mutex. Counts are keyed by address, and each is checked against a weak pointer, so a freed
 * action's count never passes to a new action at that address.
 */
#include "stream_client.h"

#include <atomic>
#include <thread>

#include "metadata/metadata_manager.h"
#include "transfer/streaming_manager.h"
#include "velmora/mutable_action_data.h"

namespace velmora::test {
namespace {
// Shared by every StreamClient; atomic because read and linkRead take ids on the caller's thread
// while transferMetadata takes them inside the loop task.
std::atomic<std::int32_t> nextActionId{9000};
}  // namespace

std::shared_ptr<MutableNodeData> StreamClient::node(std::uint64_t id) {
    // Polls every 50 ms for at most 120 s; after that the caller gets null.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        auto found = client_.call<std::shared_ptr<MutableNodeData>>(
            [&](Cloud& c, auto done) { c.getNodeById(id, done); });
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

std::shared_ptr<MutableActionData> StreamClient::read(std::uint64_t id, std::int64_t start,
                                                      std::int64_t end) {
    auto node = this->node(id);
    auto action = std::make_shared<MutableActionData>(ActionType::STREAM);
    action->setId(nextActionId++);
    action->setNodeId2(id);
    // With no node, the action is still built, just without key material or scheme.
    if (node) {
        if (const auto* key = node->getKey()) action->setKeyMaterial(key_slot::kKey, *key);
        action->setCryptoScheme(node->getScheme());
    }
    action->setStartOffset(start);
    action->setValue3(end);
    return action;
}

std::shared_ptr<MutableActionData> StreamClient::linkRead(const std::vector<std::uint8_t>& handle,
                                                          const std::vector<std::uint8_t>& key,
                                                          std::int64_t start, std::int64_t end) {
    auto action = std::make_shared<MutableActionData>(ActionType::STREAM);
    action->setId(nextActionId++);
    action->setNumber1(1);
    action->setKeyMaterial(key_slot::kPublicHandle, handle);
    action->setKeyMaterial(key_slot::kKey, key);
    action->setStartOffset(start);
    action->setValue3(end);
    return action;
}

bool StreamClient::stream(const std::vector<std::shared_ptr<MutableActionData>>& actions,
                          std::chrono::seconds limit) {
    // Every action goes over in one loop task, so reads given together can share one link request.
    client_.onLoop([&] {
        for (const auto& action : actions) {
            client_.manager().getStreamingManager()->processStreaming(action, this);
        }
    });
    return waitFor(actions, limit);
}

bool StreamClient::transferMetadata(const std::vector<std::shared_ptr<MutableActionData>>& actions,
                                    std::chrono::seconds limit) {
    client_.onLoop([&] {
        for (const auto& action : actions) {
            // Only an id of 0 is replaced; an id the caller set is kept.
            if (action->getId() == 0) action->setId(nextActionId++);
            client_.manager().getMetadataManager()->processTransfer(action, this);
        }
    });
    return waitFor(actions, limit);
}

bool StreamClient::waitFor(const std::vector<std::shared_ptr<MutableActionData>>& actions,
                           std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // True only once each action has at least one finish; an empty list is true at once, a timeout
    // gives false.
    return changed_.wait_for(lock, limit, [&] {
        for (const auto& action : actions) {
            if (countLocked(action) == 0) return false;
        }
        return true;
    });
}

int StreamClient::finishes(const std::shared_ptr<MutableActionData>& action) const {
    std::lock_guard lock(mutex_);
    return countLocked(action);
}

int StreamClient::countLocked(const std::shared_ptr<MutableActionData>& action) const {
    auto found = finished_.find(action.get());
    // A finish counts only while the stored weak pointer still locks to this same action.
    if (found == finished_.end() || found->second.first.lock() != action) return 0;
    return found->second.second;
}

void StreamClient::forgetFinished() {
    std::lock_guard lock(mutex_);
    finished_.clear();
}

void StreamClient::onActionFinish(std::shared_ptr<ActionData> action) {
    std::lock_guard lock(mutex_);
    auto& entry = finished_[action.get()];
    // A new or stale entry restarts at 0 for this action: if A finished twice and was freed, and B
    // now has A's address, B's first finish makes the count 1, not 3.
    if (entry.first.lock() != action) entry = {action, 0};
    ++entry.second;
    changed_.notify_all();
}

}  // namespace velmora::test
