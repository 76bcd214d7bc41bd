/*
 * Copies a node's sub-records: the value block is deep-copied only when the source has one, and
 * the presence bits are copied as they are. noValues() is the shared empty block read while there
 * is none.
 */
#include "velmora/node_sub_records.h"

namespace velmora {

NodeSubRecords::NodeSubRecords(const NodeSubRecords& other)
    : values_(other.values_ ? std::make_unique<Values>(*other.values_) : nullptr),
      present_(other.present_) {}

NodeSubRecords& NodeSubRecords::operator=(const NodeSubRecords& other) {
    if (this != &other) {
        values_ = other.values_ ? std::make_unique<Values>(*other.values_) : nullptr;
        present_ = other.present_;
    }
    return *this;
}

NodeSubRecords::~NodeSubRecords() = default;

const NodeSubRecords::Values& NodeSubRecords::noValues() {
    static const Values kNone;
    return kNone;
}

}  // namespace velmora
