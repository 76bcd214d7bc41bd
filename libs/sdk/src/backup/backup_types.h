#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class NodeData;

// The shapes in which the backup scheduler and its lookups answer. An absent list (null) means
// that the thing asked about was not found; an empty list that there is nothing.
struct BackupTypes {
    using NodePtr = std::shared_ptr<NodeData>;
    using NodeList = std::vector<NodePtr>;
    using TimeList = std::vector<std::int64_t>;
    using Done = std::function<void()>;
    using NodeDone = std::function<void(NodePtr)>;
    using NodeListDone = std::function<void(std::shared_ptr<NodeList>)>;
    using TimesDone = std::function<void(std::shared_ptr<TimeList>)>;
    // A node list and, side by side, the next run time of each node.
    using ScheduleDone = std::function<void(std::shared_ptr<NodeList>, std::shared_ptr<TimeList>)>;
    // Seconds since 1970.
    using Clock = std::function<std::int64_t()>;
};

}  // namespace velmora
