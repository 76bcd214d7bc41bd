#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "velmora/event_data.h"
#include "velmora/handle.h"

namespace velmora {

// The writable event, filled by whoever publishes it (requests, the API manager) before it is
// handed to the event listeners. Each setter replaces the previous value; texts are copied.
class MutableEventData : public EventData {
public:
    explicit MutableEventData(std::int32_t type) : EventData(type) {}

    void setExternal(std::uint8_t external) { external_ = external; }
    void setNumber(std::int64_t number) { number_ = number; }
    // The node id and its handle text.
    void setHandle(std::uint64_t id) {
        handle_ = id;
        handleText_ = idHandleOrEmpty(id);
    }
    void setNode(std::shared_ptr<NodeData> node) { node_ = std::move(node); }
    void setOldNode(std::shared_ptr<NodeData> node) { oldNode_ = std::move(node); }
    void setNodes(std::shared_ptr<std::vector<std::shared_ptr<NodeData>>> nodes) {
        nodes_ = std::move(nodes);
    }
    void setText(std::string_view text) { text_ = std::string(text); }
    void setName(std::string_view name) { name_ = std::string(name); }
    // 1 recovered, 0 lost.
    void setConnectivity(std::int32_t connectivity) { connectivity_ = connectivity; }
};

}  // namespace velmora
