#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/api_endpoint.h"
#include "support/loopback_cloud_service.h"

namespace velmora::test {

// The record side of the loopback cloud, beside its link sessions:
// - "REIM": a record and its files by the record's public handle, without a session (the
//   record first, as a root with parent 0, then its files; `target` is the text set for the
//   record with the link service's setTarget, empty without one).
// - the rules for node changes in a link session: a session opened on a record may rename the
//   record and the nodes below it, delete the nodes below it and add nodes below it (uploads);
//   nothing else, and a session on any other node changes nothing (Error 2, "Forbidden").
//
// Threads: handlers run on the service's threads; every method may be called from any thread.
// Lock order as the link service's: its mutex (sessionNode) before the cloud's (changeError).
class LoopbackRecordService {
public:
    using Nodes = std::map<std::uint64_t, LoopbackCloudService::Node>;

    // Registers "REIM" on `cloud`'s endpoint; `cloud` must outlive it.
    explicit LoopbackRecordService(LoopbackCloudService& cloud);
    LoopbackRecordService(const LoopbackRecordService&) = delete;
    LoopbackRecordService& operator=(const LoopbackRecordService&) = delete;

    // The node of the link session a batch's query names: none for a batch outside link
    // sessions, 0 for a link session the service does not know.
    std::optional<std::uint64_t> sessionNode(const std::string& query) const;
    // Whether a link session on `sessionNode` may change `target`: 0 when it may, else the
    // error to answer. `itself` allows the session's record as the target (a rename), else
    // only nodes below it (a delete, the parent of added nodes). The cloud's nodes, its mutex
    // held.
    static std::int32_t changeError(std::uint64_t sessionNode, std::uint64_t target, bool itself,
                                    const Nodes& nodes);

private:
    std::vector<std::uint8_t> answerRecordInfo(const ApiMessage& message);

    LoopbackCloudService& cloud_;
};

}  // namespace velmora::test
