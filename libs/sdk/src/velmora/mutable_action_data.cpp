#include "velmora/mutable_action_data.h"

#include <algorithm>
#include <cassert>

#include "cloud/key_wipe.h"
#include "velmora/handle.h"

namespace velmora {

namespace {

// Slot and text numbers are fixed by the caller's code: a wrong one is a programming error,
// caught in debug builds; release builds clamp it rather than touch foreign memory.
std::size_t slotIndex(int slot) {
    assert(slot >= 1 && slot <= key_slot::kCount);
    return static_cast<std::size_t>(std::clamp(slot, 1, key_slot::kCount) - 1);
}

std::size_t textIndex(int index) {
    assert(index >= 1 && index <= kActionTextCount);
    return static_cast<std::size_t>(std::clamp(index, 1, kActionTextCount) - 1);
}

// An id and its handle text always change together.
void storeId(std::uint64_t& field, std::string& text, std::uint64_t id) {
    field = id;
    text = idHandle(id);
}

}  // namespace

MutableActionData::~MutableActionData() = default;

void MutableActionData::setText(int index, std::string_view text) {
    texts_[textIndex(index)] = std::string(text);
}

void MutableActionData::clearText(int index) {
    texts_[textIndex(index)].reset();
}

void MutableActionData::setNodeId1(std::uint64_t id) {
    storeId(nodeId1_, nodeId1Text_, id);
}

void MutableActionData::setUserId(std::uint64_t id) {
    storeId(userId_, userIdText_, id);
}

void MutableActionData::setNodeId2(std::uint64_t id) {
    storeId(nodeId2_, nodeId2Text_, id);
}

void MutableActionData::setNodeId3(std::uint64_t id) {
    storeId(nodeId3_, nodeId3Text_, id);
}

void MutableActionData::setNodeId2Text(std::string_view handle) {
    nodeId2Text_ = std::string(handle);
    nodeId2_ = overwriteIdFromHandle(nodeId2_, handle);
}

const ByteVector* MutableActionData::getKeyMaterial(int slot) const {
    const auto& field = keyMaterial_[slotIndex(slot)];
    return field ? &*field : nullptr;
}

void MutableActionData::setKeyMaterial(int slot, ByteVector bytes) {
    keyMaterial_[slotIndex(slot)] = std::move(bytes);
}

void MutableActionData::setKeyMaterial(int slot, const std::uint8_t* data, std::size_t size) {
    keyMaterial_[slotIndex(slot)] = data ? ByteVector(data, data + size) : ByteVector();
}

void MutableActionData::clearKeyMaterial(int slot) {
    // Slots hold clear keys: overwrite them before the allocator gets the memory back.
    auto& field = keyMaterial_[slotIndex(slot)];
    if (field) {
        wipeKey(&*field);
    }
    field.reset();
}

}  // namespace velmora
