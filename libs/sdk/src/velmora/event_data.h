#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class NodeData;

// Kinds of server and SDK events handed to event listeners.
enum EventType : std::int32_t {
    kEventNodesAdded = 0,
    kEventNodesMoved = 1,
    kEventNodesDeleted = 2,
    kEventNodesRenamed = 3,
    kEventMetadataAdded = 4,
    kEventKeysRewritten = 5,
    kEventApiBatchFailed = 6,
    kEventFullReloadFinished = 7,
    kEventAccountReady = 8,
    kEventConnectivityChanged = 9,  // connectivity value 1 recovered, 0 lost
};

// One event for event listeners: read-only here; the cache's MutableEventData writes it.
// Every field is empty or zero after construction. Events carry two texts, the text and the
// name; no event has a further one.
class EventData {
public:
    explicit EventData(std::int32_t type) : type_(type) {}
    EventData(const EventData&) = delete;
    EventData& operator=(const EventData&) = delete;
    virtual ~EventData() = default;

    std::int32_t getType() const { return type_; }
    std::shared_ptr<NodeData> getNode() const { return node_; }
    std::shared_ptr<NodeData> getOldNode() const { return oldNode_; }
    std::shared_ptr<std::vector<std::shared_ptr<NodeData>>> getNodes() const { return nodes_; }
    std::uint64_t getHandle() const { return handle_; }
    const std::string& getHandleText() const { return handleText_; }
    // Texts are null when unset.
    const char* getText() const { return text_ ? text_->c_str() : nullptr; }
    const char* getName() const { return name_ ? name_->c_str() : nullptr; }
    std::int64_t getNumber() const { return number_; }
    // True when the change came from another client.
    bool isExternal() const { return external_ != 0; }
    std::int32_t getConnectivity() const { return connectivity_; }

protected:
    std::int32_t type_;
    std::shared_ptr<NodeData> node_;
    std::shared_ptr<NodeData> oldNode_;
    std::shared_ptr<std::vector<std::shared_ptr<NodeData>>> nodes_;
    std::uint64_t handle_ = 0;
    std::int64_t number_ = 0;
    std::optional<std::string> text_;
    std::optional<std::string> name_;
    std::string handleText_;
    std::uint8_t external_ = 0;
    std::int32_t connectivity_ = 0;
};

}  // namespace velmora
