#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_client.h"
#include "database/mutable_transfer_data.h"
#include "velmora/action_listener.h"

namespace velmora::test {

// Deterministic pseudo-random bytes (a different stream for each seed).
std::vector<std::uint8_t> patternedBytes(std::size_t size, std::uint32_t seed);
// Points the deployment settings at the loopback cloud (API address, query, pin, CA file).
void useLoopbackCloud(const LoopbackCloudService& cloud);

// What one transfer action ended with.
struct TransferOutcome {
    std::shared_ptr<MutableActionData> action;
    // Upload: the node each record made, in record order.
    std::vector<std::shared_ptr<NodeData>> nodes;
    std::vector<std::shared_ptr<MutableTransferData>> records;
    bool finished = false;
};

// Runs transfer actions made of test-built records through a client's transfer manager and
// waits for them.
class RecordListTransferAction;

class TransferRunner : public ActionListener {
public:
    explicit TransferRunner(CloudClient& client) : client_(client) {}

    // One action of `kind` (0 upload, 1 download) with these records; waits for its finish.
    // `progress` sees each progress report on the SDK loop.
    TransferOutcome run(std::int32_t kind, std::vector<std::shared_ptr<MutableTransferData>> records,
                        bool deferFinish = false,
                        std::function<void(MutableTransferData&)> progress = {},
                        std::chrono::seconds limit = std::chrono::seconds(120));

    // A record that uploads `path` under `parent` with a new random node key.
    std::shared_ptr<MutableTransferData> upload(const std::string& path, std::uint64_t parent);
    // A record that downloads node `id`, as this client's cache knows it, to `path` (empty: into
    // memory), optionally only bytes [start, end).
    std::shared_ptr<MutableTransferData> download(std::uint64_t id, const std::string& path,
                                                  std::int64_t start = 0, std::int64_t end = 0);

    // Starts such an action without waiting; `prepare` may fill the action data first.
    TransferOutcome start(std::int32_t kind,
                          std::vector<std::shared_ptr<MutableTransferData>> records,
                          std::function<void(MutableActionData&)> prepare = {});
    // Waits for a started action's finish.
    void wait(TransferOutcome& outcome, std::chrono::seconds limit = std::chrono::seconds(120));

    void onActionFinish(std::shared_ptr<ActionData> action) override;

private:
    void launch(TransferOutcome& outcome, std::int32_t kind, bool deferFinish,
                std::function<void(MutableTransferData&)> progress);

    CloudClient& client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int32_t> finished_;
    std::map<std::int32_t, RecordListTransferAction*> actions_;
};

}  // namespace velmora::test
