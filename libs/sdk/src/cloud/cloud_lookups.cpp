// The read side of the cache: memory first, the cache file second; only the children lookup
// brings nodes from the file into memory.
#include <cstring>

#include "cloud/cloud.h"
#include "cloud/cloud_store.h"
#include "database/mutable_node_data.h"
#include "velmora/log_site.h"

namespace velmora {

// Id 0 answers null at once. A node in memory is answered from there; otherwise the file is read,
// and a node read this way is handed to done but not put into memory. A missing row and a failed
// read both reach done as null, since the read's ok flag is ignored.
void Cloud::getNodeById(std::uint64_t id, NodeDone done) {
    assertOnLoop();
    if (id == 0) {
        deliver(done, NodePtr());
        return;
    }
    if (NodePtr node = memory_.find(id)) {
        logAt("velmora::Cloud::getNodeById", spdlog::level::debug, "[cloud] Node found in RAM: {}",
              id);
        deliver(done, std::move(node));
        return;
    }
    if (!hasStore()) {
        deliver(done, NodePtr());
        return;
    }
    store_->readNode(id, [id, done](NodePtr row, bool /*ok*/) {
        if (row) {
            logAt("velmora::Cloud::getNodeById", spdlog::level::debug,
                  "[cloud] Node found in database: {}", id);
        } else {
            logAt("velmora::Cloud::getNodeById", spdlog::level::debug, "[cloud] Node not found: {}",
                  id);
        }
        if (done) {
            done(std::move(row));
        }
    });
}

// An empty name answers null without a lookup. Otherwise the parent's children are fetched, which
// can bring them into memory, and the first whose name equals name exactly is answered; null when
// none matches or the children could not be read.
void Cloud::getNodeByName(std::uint64_t parentId, const std::string& name, NodeDone done) {
    assertOnLoop();
    if (name.empty()) {
        deliver(done, NodePtr());
        return;
    }
    getChildNodes(parentId, 0, [name, done](std::shared_ptr<NodeList> children) {
        if (children) {
            for (auto& child : *children) {
                if (name == child->getName()) {
                    logAt("velmora::Cloud::getNodeByName", spdlog::level::info,
                          "Search node by name was found: {}", name);
                    if (done) {
                        done(child);
                    }
                    return;
                }
            }
            logAt("velmora::Cloud::getNodeByName", spdlog::level::info,
                  "Search node by name was NOT found: {}", name);
        }
        if (done) {
            done(nullptr);
        }
    });
}

void Cloud::getChildren(std::uint64_t parentId, NodeFilter filter, std::int32_t orderCode,
                        NodeListDone done) {
    assertOnLoop();
    logAt("velmora::Cloud::getChildren", spdlog::level::debug, "Getting child nodes of {}",
          parentId);
    getNodeById(parentId, [this, parentId, filter, orderCode, done](NodePtr parent) {
        if (!parent) {
            logAt("velmora::Cloud::getChildren", spdlog::level::debug,
                  "Node not found getting child nodes of {}", parentId);
            if (done) {
                done(nullptr);
            }
            return;
        }
        // Children come from memory when the parent's children are loaded, or when the parent is
        // in a secret folder, whose nodes storeNode keeps in memory only and never writes to the
        // file.
        if (parent->childrenLoaded() || isSecret(*parent)) {
            auto list = std::make_shared<NodeList>();
            for (auto& child : memory_.children(parentId)) {
                if (!filter || filter(*child)) {
                    list->push_back(child);
                }
            }
            logAt("velmora::Cloud::getChildren", spdlog::level::debug,
                  "{} child nodes from RAM: {}", list->size(), parentId);
            sortNodes(*list, orderCode);
            if (done) {
                done(std::move(list));
            }
            return;
        }
        // With no file there is nothing more to read, so the answer is an empty list rather than
        // null.
        if (!hasStore()) {
            if (done) {
                done(std::make_shared<NodeList>());
            }
            return;
        }
        readChildRows(parentId, filter, orderCode, done);
    });
}

// Guards against a read that races a write. childReads_ keeps, per parent, the reads in flight and
// a count of child changes that noteChildChange bumps; that count and memoryEpoch_ are noted
// before the read. If either moved, or the entry is gone, when the rows arrive, the rows may be
// stale and the read starts over: changes is 0 at the start, a storeNode under this parent during
// the read makes it 1, and 1 != 0 forces a second read. The entry goes when its last read ends.
void Cloud::readChildRows(std::uint64_t parentId, NodeFilter filter, std::int32_t orderCode,
                          NodeListDone done) {
    ChildReads& reads = childReads_[parentId];
    ++reads.inFlight;
    const std::uint64_t seenChanges = reads.changes;
    const std::uint64_t seenEpoch = memoryEpoch_;
    store_->readChildren(parentId, [this, parentId, filter, orderCode, done, seenChanges,
                                    seenEpoch](std::shared_ptr<NodeList> rows) {
        auto reads = childReads_.find(parentId);
        const bool changed = reads == childReads_.end() || reads->second.changes != seenChanges ||
                             memoryEpoch_ != seenEpoch;
        if (reads != childReads_.end() && --reads->second.inFlight == 0) {
            childReads_.erase(reads);
        }
        // A failed read (null rows) or a store gone in the meantime is not retried; onChildRows
        // answers it.
        if (changed && rows && hasStore()) {
            logAt("velmora::Cloud::readChildRows", spdlog::level::debug,
                  "Children of {} changed while they were read; reading them again", parentId);
            readChildRows(parentId, filter, orderCode, done);
            return;
        }
        onChildRows(parentId, filter, orderCode, std::move(rows), done);
    });
}

// Counts only while a read of that parent is in flight; with no read pending there is nothing to
// invalidate, so no entry is made.
void Cloud::noteChildChange(std::uint64_t parentId) {
    auto reads = childReads_.find(parentId);
    if (reads != childReads_.end()) {
        ++reads->second.changes;
    }
}

void Cloud::onChildRows(std::uint64_t parentId, const NodeFilter& filter, std::int32_t orderCode,
                        std::shared_ptr<NodeList> rows, const NodeListDone& done) {
    if (!rows) {
        logAt("velmora::Cloud::onChildRows", spdlog::level::err, "Error searching by parent id");
        if (done) {
            done(nullptr);
        }
        return;
    }
    logAt("velmora::Cloud::onChildRows", spdlog::level::debug, "{} child nodes from database: {}",
          rows->size(), parentId);
    // Only a parent held in memory takes its children in; the parent may have left memory
    // while the rows were read.
    NodePtr parent = memory_.find(parentId);
    auto list = std::make_shared<NodeList>();
    list->reserve(rows->size());
    // Each row is returned, filter permitting; only when the parent is in memory are rows given a
    // depth and put into memory, and a row whose id memory already holds is not inserted again.
    for (auto& row : *rows) {
        if (parent) {
            // Depth follows the parent in memory, so a moved subtree needs no rewrite.
            row->setDepth(parent->getFullDepth() + 1);
            if (!memory_.contains(row->getId())) {
                logAt("velmora::Cloud::onChildRows", spdlog::level::debug,
                      "Adding child node to RAM: {}", row->getId());
                memory_.insert(row);
            }
        }
        if (!filter || filter(*row)) {
            list->push_back(row);
        }
    }
    // Marks the parent so the next getChildren answers from memory without reading the file.
    if (parent) {
        parent->setChildrenLoaded(true);
    }
    sortNodes(*list, orderCode);
    purgeNodes();
    if (done) {
        done(std::move(list));
    }
}

void Cloud::getChildNodes(std::uint64_t parentId, std::int32_t orderCode, NodeListDone done) {
    getChildren(parentId, nullptr, orderCode, std::move(done));
}

void Cloud::getChildFiles(std::uint64_t parentId, std::int32_t orderCode, NodeListDone done) {
    getChildren(
        parentId, [](const NodeData& node) { return node.isFile(); }, orderCode, std::move(done));
}

// Folders here are every node that is not a file.
void Cloud::getChildFolders(std::uint64_t parentId, std::int32_t orderCode, NodeListDone done) {
    getChildren(
        parentId, [](const NodeData& node) { return !node.isFile(); }, orderCode, std::move(done));
}

void Cloud::getNodesByFullHash(const Bytes& fullHash, NodeListDone done) {
    searchByHash(true, fullHash, std::move(done));
}

void Cloud::getNodesBySparseHash(const Bytes& sparseHash, NodeListDone done) {
    searchByHash(false, sparseHash, std::move(done));
}

// Without a file there is no hash index: the answer is an empty list, not null. With one, a failed
// read reaches done as null.
void Cloud::searchByHash(bool full, const Bytes& hash, NodeListDone done) {
    assertOnLoop();
    const char* site =
        full ? "velmora::Cloud::getNodesByFullHash" : "velmora::Cloud::getNodesBySparseHash";
    if (!hasStore()) {
        if (full) {
            logAt(site, spdlog::level::err, "No database available for full hash node list search");
        } else {
            logAt(site, spdlog::level::err,
                  "No database available for sparse hash node list search");
        }
        deliver(done, std::make_shared<NodeList>());
        return;
    }
    auto answer = [site, full, done](std::shared_ptr<NodeList> rows) {
        if (!rows) {
            logAt(site, spdlog::level::err, "Error searching by {} hash", full ? "full" : "sparse");
        }
        if (done) {
            done(std::move(rows));
        }
    };
    if (full) {
        store_->readByFullHash(hash, answer);
    } else {
        store_->readBySparseHash(hash, answer);
    }
}

namespace {

// Of the nodes `accept` keeps, the one with the greatest creation time (unsigned), the later
// one in list order on a tie; null when none is kept.
template <class Accept>
std::shared_ptr<MutableNodeData> newestOf(
    const std::vector<std::shared_ptr<MutableNodeData>>& nodes, Accept accept) {
    std::shared_ptr<MutableNodeData> chosen;
    for (const auto& node : nodes) {
        if (!accept(*node)) {
            continue;
        }
        // The unsigned cast makes a negative creation time rank above every positive one, as -1
        // becomes 2^64-1; >= lets the later node win a tie.
        if (!chosen || static_cast<std::uint64_t>(node->getCtime()) >=
                           static_cast<std::uint64_t>(chosen->getCtime())) {
            chosen = node;
        }
    }
    return chosen;
}

}  // namespace

// Among nodes with this full hash, the newest whose size equals size: for sizes 10, 20, 20 with
// creation times 5, 3, 7 and size 20 the answer is the third. Null on a failed search or no match.
void Cloud::getIdenticalNode(const Bytes& fullHash, std::uint64_t size, NodeDone done) {
    getNodesByFullHash(fullHash, [size, done](std::shared_ptr<NodeList> nodes) {
        NodePtr chosen;
        if (!nodes) {
            logAt("velmora::Cloud::getIdenticalNode", spdlog::level::err,
                  "Error searching identical node");
        } else {
            chosen = newestOf(*nodes, [size](const MutableNodeData& node) {
                return static_cast<std::uint64_t>(node.getSize()) == size;
            });
            if (!chosen) {
                logAt("velmora::Cloud::getIdenticalNode", spdlog::level::debug,
                      "Identical node not found");
            }
        }
        if (done) {
            done(std::move(chosen));
        }
    });
}

// Same choice over the sparse-hash matches, but size and modification time must both be equal.
void Cloud::getSimilarNode(const Bytes& sparseHash, std::uint64_t size, std::uint64_t mtime,
                           NodeDone done) {
    getNodesBySparseHash(sparseHash, [size, mtime, done](std::shared_ptr<NodeList> nodes) {
        NodePtr chosen;
        if (!nodes) {
            logAt("velmora::Cloud::getSimilarNode", spdlog::level::err,
                  "Error searching similar node");
        } else {
            chosen = newestOf(*nodes, [size, mtime](const MutableNodeData& node) {
                return static_cast<std::uint64_t>(node.getSize()) == size &&
                       static_cast<std::uint64_t>(node.getMtime()) == mtime;
            });
            if (!chosen) {
                logAt("velmora::Cloud::getSimilarNode", spdlog::level::debug,
                      "Similar node not found");
            }
        }
        if (done) {
            done(std::move(chosen));
        }
    });
}

// The list starts with a copy of the node under newParentId, with its children marked unloaded;
// its descendants follow as found, unchanged, so they keep their own ids and parents. A node that
// cannot be found gives null.
void Cloud::copyNode(std::uint64_t id, std::uint64_t newParentId, NodeListDone done) {
    assertOnLoop();
    getNodeById(id, [this, id, newParentId, done](NodePtr node) {
        if (!node) {
            if (done) {
                done(nullptr);
            }
            return;
        }
        auto copy = std::make_shared<MutableNodeData>(*node);
        copy->setParent(newParentId);
        copy->setChildrenLoaded(false);
        if (!copy->isFile()) {
            // A copied folder gets a key of its own when it is encrypted.
            copy->setKey(nullptr, 0);
        }
        auto list = std::make_shared<NodeList>();
        list->push_back(std::move(copy));
        collectDescendants(id, std::move(list), done);
    });
}

// visited starts with the root so a descendant that leads back to it is caught as a loop. The
// root's children go into the list before any descent; no children, or a failed read, leaves the
// list as it was.
void Cloud::collectDescendants(std::uint64_t id, std::shared_ptr<NodeList> list,
                               NodeListDone done) {
    assertOnLoop();
    auto visited = std::make_shared<std::unordered_set<std::uint64_t>>();
    visited->insert(id);
    auto pending = std::make_shared<NodeList>();
    getChildNodes(id, 0, [this, list, pending, visited, done](std::shared_ptr<NodeList> children) {
        if (!children || children->empty()) {
            if (done) {
                done(list);
            }
            return;
        }
        list->insert(list->end(), children->begin(), children->end());
        *pending = std::move(*children);
        collectFrom(pending, list, visited, done);
    });
}

// `pending` holds the children of one node still to descend into, from the first; the last
// non-file child goes first. A child met a second time closes a parent loop.
void Cloud::collectFrom(std::shared_ptr<NodeList> pending, std::shared_ptr<NodeList> list,
                        IdSet visited, NodeListDone done) {
    // Files have no children to fetch, so they are dropped from the back before descending.
    while (!pending->empty() && pending->back()->isFile()) {
        pending->pop_back();
    }
    if (pending->empty()) {
        // Posted, not called: finishing a deep tree would otherwise nest one call per level.
        deliver(done, list);
        return;
    }
    NodePtr next = pending->back();
    pending->pop_back();
    // A repeated id means parent links form a cycle: done gets null rather than looping forever.
    if (!visited->insert(next->getId()).second) {
        logAt("velmora::Cloud::collectFrom", spdlog::level::err,
              "[cloud] Loop detected collecting descendants at node {}", next->getId());
        if (done) {
            done(nullptr);
        }
        return;
    }
    // Each node's children are appended before any of them is descended into; for a folder with
    // children [a, b, f], where f is a file, the list gets a, b and f, then b's subtree, then a's.
    getChildNodes(
        next->getId(), 0, [this, pending, list, visited, done](std::shared_ptr<NodeList> children) {
            if (!children || children->empty()) {
                collectFrom(pending, list, visited, done);
                return;
            }
            list->insert(list->end(), children->begin(), children->end());
            auto below = std::make_shared<NodeList>(std::move(*children));
            // The subtree first, then the siblings still pending.
            collectFrom(below, list, visited,
                        [this, pending, visited, done](std::shared_ptr<NodeList> partial) {
                            if (!partial) {
                                if (done) {
                                    done(nullptr);
                                }
                                return;
                            }
                            // partial is the same list, now holding the subtree; the siblings
                            // still pending come next.
                            collectFrom(pending, partial, visited, done);
                        });
        });
}

// kNodeContacts is answered from contactsRoot_ whatever roots_ holds; other indexes beyond roots_
// give null.
Cloud::NodePtr Cloud::getRoot(std::uint32_t index) const {
    assertOnLoop();
    if (index == kNodeContacts) {
        return contactsRoot_;
    }
    return index < roots_.size() ? roots_[index] : nullptr;
}

std::shared_ptr<Cloud::NodeList> Cloud::getRoots() const {
    assertOnLoop();
    // A copy of the vector, so later changes to roots_ do not reach the caller's list.
    return std::make_shared<NodeList>(roots_);
}

Cloud::NodePtr Cloud::getLinkNode() const {
    assertOnLoop();
    // The root at index 0; roots_ must hold at least one entry, as no bound is checked here.
    return roots_[0];
}

}  // namespace velmora
