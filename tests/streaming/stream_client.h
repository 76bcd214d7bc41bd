#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <vector>

#include "cloud_client.h"
#include "velmora/action_listener.h"

namespace velmora::test {

// Drives one client's streaming and metadata managers as their actions will: builds the action
// data, hands it over on the SDK loop and waits for the finishes.
class StreamClient : public ActionListener {
public:
    explicit StreamClient(CloudClient& client) : client_(client) {}

    // The node as this client's cache holds it, waiting (bounded) for it to arrive; null when it
    // never does.
    std::shared_ptr<MutableNodeData> node(std::uint64_t id);
    // A STREAM action for bytes [start, end) of node `id` with the key and scheme this client's
    // cache holds for it.
    std::shared_ptr<MutableActionData> read(std::uint64_t id, std::int64_t start,
                                            std::int64_t end);
    // A STREAM action through a share link: number 1 set, the link's public handle, no node id.
    std::shared_ptr<MutableActionData> linkRead(const std::vector<std::uint8_t>& handle,
                                                const std::vector<std::uint8_t>& key,
                                                std::int64_t start, std::int64_t end);
    // Hands all of them to the streaming manager in one loop turn; waits for every finish.
    bool stream(const std::vector<std::shared_ptr<MutableActionData>>& actions,
                std::chrono::seconds limit = std::chrono::seconds(60));
    // Hands all of them to the metadata manager in one loop turn; waits for every finish.
    bool transferMetadata(const std::vector<std::shared_ptr<MutableActionData>>& actions,
                          std::chrono::seconds limit = std::chrono::seconds(60));
    // How many times `action` was reported finished.
    int finishes(const std::shared_ptr<MutableActionData>& action) const;
    // Forgets the finishes heard so far (long runs).
    void forgetFinished();

    void onActionFinish(std::shared_ptr<ActionData> action) override;

private:
    bool waitFor(const std::vector<std::shared_ptr<MutableActionData>>& actions,
                 std::chrono::seconds limit);

    CloudClient& client_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int countLocked(const std::shared_ptr<MutableActionData>& action) const;

    // Finishes by action; the weak pointer tells a later action at a freed one's address apart.
    std::map<const ActionData*, std::pair<std::weak_ptr<ActionData>, int>> finished_;
};

}  // namespace velmora::test
