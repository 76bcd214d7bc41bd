/*
 * Runs the bounded folder-tree walk. walkOn first lists queued folders while listings under way
 * plus listings held stay below kListingsAhead. Only then does it hand listed children to the
 * walker, while fewer than filesAhead_ files are under way. listed stores a folder's answer for
 * those later steps.
 */
#include "transfer/tree_walk.h"

#include "database/mutable_node_data.h"
#include "velmora/node_data.h"

namespace velmora {

TreeWalk::TreeWalk(Walker& walker, std::uint64_t nodeId, std::string path, std::int64_t filesAhead)
    : walker_(walker), filesAhead_(filesAhead) {
    folders_.push_back(Folder{nodeId, std::move(path)});
}

void TreeWalk::listed(std::shared_ptr<Children> children, std::string path) {
    // Empty or null listings are not kept, so every held listing has a child at its next index.
    if (children && !children->empty())
        listings_.push_back(Listing{std::move(children), std::move(path)});
}

void TreeWalk::clear() {
    folders_.clear();
    listings_.clear();
}

void TreeWalk::walkOn() {
    if (walker_.walkEnded()) {
        clear();
        return;
    }
    while (true) {
        if (!folders_.empty() &&
            static_cast<std::size_t>(walker_.listingsUnderWay()) + listings_.size() <
                kListingsAhead) {
            const Folder folder = std::move(folders_.front());
            folders_.pop_front();
            walker_.listFolder(folder.nodeId, folder.path);
            continue;
        }
        if (listings_.empty() || walker_.filesUnderWay() >= filesAhead_)
            return;
        // The listing moves on before the child is handed on, so anything that answers at once
        // finds the walk where it is.
        auto& listing = listings_.front();
        const auto child = (*listing.children)[listing.next];
        const std::string parentPath = listing.path;
        // A listing leaves the queue with its last child: a listing of three children is popped as
        // the third is taken.
        if (++listing.next == listing.children->size())
            listings_.pop_front();
        if (!walker_.walkable(*child))
            continue;
        const std::string path = parentPath + "/" + child->getName();
        if (child->getType() == kNodeFile) {
            walker_.walkFile(*child, path);
        } else {
            // Subfolders wait behind the folders already queued.
            folders_.push_back(Folder{child->getId(), path});
        }
    }
}

}  // namespace velmora
