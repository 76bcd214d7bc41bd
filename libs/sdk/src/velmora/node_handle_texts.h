#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace velmora {

// A node's handle texts (its own and its parent's), made from the ids when first read. Few
// callers read them, while a cache holds every node of a large tree: made on demand they cost a
// pointer instead of two strings. Readers may run on several threads at once, so the texts are
// published once, by an atomic exchange; a reader that lost the race drops its own copy.
//
// The owner hands its current ids to every call. A reference handed out stays valid as long as
// the owner, except across an assignment to it: refresh() rewrites texts already made in place.
class NodeHandleTexts {
public:
    NodeHandleTexts() = default;
    // A copy makes its own texts, from its own ids, when they are read.
    NodeHandleTexts(const NodeHandleTexts&) {}
    NodeHandleTexts& operator=(const NodeHandleTexts&) = delete;
    ~NodeHandleTexts();

    const std::string& handle(std::uint64_t id, std::uint64_t parent) const {
        return texts(id, parent).handle;
    }
    const std::string& parentHandle(std::uint64_t id, std::uint64_t parent) const {
        return texts(id, parent).parentHandle;
    }
    // The ids changed (a writer, never concurrent with readers).
    void refresh(std::uint64_t id, std::uint64_t parent);

private:
    struct Texts {
        std::string handle;
        std::string parentHandle;
    };
    const Texts& texts(std::uint64_t id, std::uint64_t parent) const;

    mutable std::atomic<Texts*> texts_{nullptr};
};

}  // namespace velmora
