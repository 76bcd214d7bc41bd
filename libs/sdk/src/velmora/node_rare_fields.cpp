/*
 * Copying and setting a node's rarely used fields. A copy deep-copies the value block only when
 * the source has one, and each setter allocates that block only for a non-empty value.
 */
#include "velmora/node_rare_fields.h"

#include <utility>

namespace velmora {

NodeRareFields::NodeRareFields(const NodeRareFields& other)
    : values_(other.values_ ? std::make_unique<Values>(*other.values_) : nullptr),
      present_(other.present_) {}

NodeRareFields& NodeRareFields::operator=(const NodeRareFields& other) {
    if (this != &other) {
        values_ = other.values_ ? std::make_unique<Values>(*other.values_) : nullptr;
        present_ = other.present_;
    }
    return *this;
}

NodeRareFields::~NodeRareFields() = default;

// The shared default block that getters read while values_ is null.
const NodeRareFields::Values& NodeRareFields::noValues() {
    static const Values kNone;
    return kNone;
}

void NodeRareFields::setExtraNumber(std::int64_t number) {
    // Example: setExtraNumber(0) on a node without values allocates nothing and still reads back
    // 0. Once the block exists, 0 is stored, so an earlier number is cleared.
    if (number != 0 || values_) {
        editValues().extraNumber = number;
    }
}

void NodeRareFields::setExtraData(OptionalBytes bytes) {
    if (bytes || values_) {
        editValues().extraData = std::move(bytes);
    }
}

void NodeRareFields::setPublicHandle(OptionalBytes bytes) {
    if (bytes || values_) {
        editValues().publicHandle = std::move(bytes);
    }
}

}  // namespace velmora
