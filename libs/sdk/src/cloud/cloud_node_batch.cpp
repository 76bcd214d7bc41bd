// Received nodes into the cache as a batch. Each node is stored in its turn, after every node
// before it, exactly as if the batch went one node at a time: a parent stored earlier in the
// batch is found by its children, a node replaces the version held just before its turn. What
// does not wait for the turn is the slow part: the lookups of a node's parent and previous
// version and its decryption run ahead for the next nodes while earlier ones are stored, and a
// stored node's write is handed to the database without waiting for it. The database runs its
// work in the order it was handed over, so a later read of the node sees the write, and the
// batch's commit, which comes after the batch, covers it.
#include <deque>
#include <unordered_map>

#include "cloud/cloud.h"
#include "database/encrypted_node_data.h"
#include "database/mutable_node_data.h"
#include "velmora/log_site.h"

namespace velmora {

namespace {

// Nodes between the start of their lookups and their store: enough to keep the crypto and
// database loops busy while the nodes before wait for an answer, few enough that their
// decrypted copies take little memory.
constexpr std::size_t kNodesAhead = 128;

}  // namespace

struct Cloud::NodeBatch {
    // A node whose lookups or decryption have started and which is not stored yet.
    struct Pending {
        std::shared_ptr<EncryptedNodeData> node;
        NodePtr parent;
        NodePtr previous;
        NodePtr decrypted;
        // Answers (previous version, decryption) still to come.
        int answers = 0;
        // Its parent is known (or found unknown) and every answer has come.
        bool ready = false;
        // The parent of a non-root node is unknown: nothing is stored.
        bool orphan = false;
    };

    std::shared_ptr<EncryptedNodeList> nodes;
    NodeListDone done;
    // Set when the list is the batch's own (handed over): it makes each node when the batch
    // comes to it, the node is let go once stored, and no list of what was stored is kept, so
    // a whole tree is not held twice over while it is stored. Nodes left out stay in the list.
    NodeMaker make;
    bool handedOver = false;
    // One entry per node stored (or left out), in input order; empty when handed over.
    std::shared_ptr<NodeList> result = std::make_shared<NodeList>();
    // Nodes stored or left out so far: the first pending node is the one at this index.
    std::size_t settled = 0;
    // Nodes started and not stored, in input order: the first is the node at result's size.
    std::deque<Pending> pending;
    // The ids of the pending nodes, counted.
    std::unordered_map<std::uint64_t, int> pendingIds;
    // The folders the batch has stored so far, by id: their children find them without a
    // read. Files have no children to look them up; holding them too would keep every file
    // of a large tree alive until the batch ends, memory or not. The rare node below a file
    // reads its parent, which the file has by then (its write was handed over earlier).
    std::unordered_map<std::uint64_t, NodePtr> stored;
    // Nodes started so far.
    std::size_t started = 0;

    Pending& at(std::size_t index) { return pending[index - settled]; }
};

void Cloud::storeReceivedNodes(std::shared_ptr<EncryptedNodeList> nodes, NodeMaker make,
                               NodeListDone done) {
    auto batch = std::make_shared<NodeBatch>();
    batch->nodes = std::move(nodes);
    batch->done = std::move(done);
    batch->handedOver = static_cast<bool>(make);
    batch->make = std::move(make);
    if (!batch->handedOver) {
        batch->result->reserve(batch->nodes->size());
    }
    startBatchNodes(batch);
}

void Cloud::startBatchNodes(const std::shared_ptr<NodeBatch>& batch) {
    EncryptedNodeList& nodes = *batch->nodes;
    while (batch->started < nodes.size() && batch->pending.size() < kNodesAhead) {
        const std::size_t index = batch->started;
        if (batch->handedOver && !nodes[index]) {
            nodes[index] = batch->make(index);
        }
        const auto& node = nodes[index];
        // A node whose parent or previous version is a node of the batch still on its way
        // waits until that one is stored: it has to find it as it is then.
        if (batch->pendingIds.count(node->getParent()) != 0 ||
            batch->pendingIds.count(node->getId()) != 0) {
            return;
        }
        ++batch->started;
        batch->pending.emplace_back().node = node;
        ++batch->pendingIds[node->getId()];
        auto found = batch->stored.find(node->getParent());
        if (found != batch->stored.end()) {
            decryptBatchNode(batch, index, found->second);
            continue;
        }
        getNodeById(node->getParent(), [this, batch, index](NodePtr parent) {
            decryptBatchNode(batch, index, std::move(parent));
        });
    }
}

void Cloud::decryptBatchNode(const std::shared_ptr<NodeBatch>& batch, std::size_t index,
                             NodePtr parent) {
    NodeBatch::Pending& entry = batch->at(index);
    if (!parent && !entry.node->isRoot()) {
        logAt("velmora::Cloud::decryptBatchNode", spdlog::level::debug,
              "Parent node not found in addNode {}", entry.node->getParent());
        entry.orphan = true;
        entry.ready = true;
        storeBatchNodes(batch);
        return;
    }
    entry.parent = std::move(parent);
    entry.answers = 2;
    // The version held so far is read while the node decrypts. A node that does not decrypt
    // is stored all the same, without a name of its own.
    auto answered = [this, batch, index] {
        NodeBatch::Pending& waiting = batch->at(index);
        if (--waiting.answers == 0) {
            waiting.ready = true;
            storeBatchNodes(batch);
        }
    };
    getNodeById(entry.node->getId(), [batch, index, answered](NodePtr previous) {
        batch->at(index).previous = std::move(previous);
        answered();
    });
    decryptNode(entry.node, entry.parent, [batch, index, answered](NodePtr decrypted) {
        batch->at(index).decrypted = std::move(decrypted);
        answered();
    });
}

void Cloud::storeBatchNodes(const std::shared_ptr<NodeBatch>& batch) {
    while (!batch->pending.empty() && batch->pending.front().ready) {
        NodeBatch::Pending& entry = batch->pending.front();
        NodePtr stored;
        if (!entry.orphan) {
            // The cache keeps a plain copy: the encrypted parts the node arrived with stay
            // with the answer and go when it does, so a large tree in memory does not carry
            // them. The copy is what callers and the cache then share.
            stored = std::make_shared<MutableNodeData>(*entry.decrypted);
            entry.decrypted.reset();
            storeNode(stored, std::move(entry.previous),
                      stored->isRoot() ? nullptr : std::move(entry.parent), nullptr);
            if (stored->isFolder()) {
                batch->stored[stored->getId()] = stored;
            } else {
                batch->stored.erase(stored->getId());
            }
            if (batch->handedOver) {
                (*batch->nodes)[batch->settled].reset();
            }
        } else {
            // In its turn, so that what the batch stored before it counts as here.
            passOverUnplaced(entry.node->getId(), entry.node->getParent(),
                             entry.node->getFilesystem());
        }
        const std::uint64_t id = entry.node->getId();
        if (--batch->pendingIds[id] == 0) {
            batch->pendingIds.erase(id);
        }
        batch->pending.pop_front();
        ++batch->settled;
        if (!batch->handedOver) {
            batch->result->push_back(std::move(stored));
        }
    }
    if (batch->settled == batch->nodes->size()) {
        // What the maker holds (a whole answer) goes before the caller hears of the end.
        batch->make = nullptr;
        if (batch->done) {
            auto done = std::move(batch->done);
            done(batch->result);
        }
        return;
    }
    startBatchNodes(batch);
}

}  // namespace velmora
