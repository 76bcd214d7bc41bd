/*
 * Makes a node's handle texts on first read and publishes them once through an atomic pointer.
 * refresh() rewrites them in place, and the destructor frees them.
 */
#include "velmora/node_handle_texts.h"

#include "velmora/handle.h"

namespace velmora {

NodeHandleTexts::~NodeHandleTexts() {
    delete texts_.load(std::memory_order_acquire);
}

const NodeHandleTexts::Texts& NodeHandleTexts::texts(std::uint64_t id, std::uint64_t parent) const {
    Texts* current = texts_.load(std::memory_order_acquire);
    if (current != nullptr) {
        return *current;
    }
    auto* made = new Texts{idHandleOrEmpty(id), idHandleOrEmpty(parent)};
    // A lost race loads the winner's pointer into current, so this copy is dropped and the
    // winner's texts returned.
    if (texts_.compare_exchange_strong(current, made, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        return *made;
    }
    delete made;
    return *current;
}

void NodeHandleTexts::refresh(std::uint64_t id, std::uint64_t parent) {
    // With nothing made yet, later reads build the texts from the new ids.
    if (Texts* current = texts_.load(std::memory_order_acquire)) {
        current->handle = idHandleOrEmpty(id);
        current->parentHandle = idHandleOrEmpty(parent);
    }
}

}  // namespace velmora
