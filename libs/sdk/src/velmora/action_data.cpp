/*
 * Holds the typed fields of one action. The node and user id texts start as the handle of id 0,
 * the numbered texts read as null when unset, and a missing node list reads as a new empty list.
 */
#include "velmora/action_data.h"

#include <cassert>

#include "velmora/handle.h"

namespace velmora {

ActionData::ActionData(std::int32_t type)
    : type_(type),
      nodeId1Text_(idHandle(0)),
      userIdText_(idHandle(0)),
      nodeId2Text_(idHandle(0)),
      nodeId3Text_(idHandle(0)) {}

ActionData::~ActionData() = default;

const char* ActionData::text(int index) const {
    assert(index >= 1 && index <= kActionTextCount);
    // Debug builds stop at the assert; release builds return null for any index outside 1 to
    // kActionTextCount.
    if (index < 1 || index > kActionTextCount) {
        return nullptr;
    }
    const auto& field = texts_[static_cast<std::size_t>(index - 1)];
    return field ? field->c_str() : nullptr;
}

std::string ActionData::textString(int index) const {
    const char* value = text(index);
    return value ? std::string(value) : std::string();
}

std::shared_ptr<NodeList> ActionData::getNodes() const {
    return nodes_ ? nodes_ : std::make_shared<NodeList>();
}

}  // namespace velmora
