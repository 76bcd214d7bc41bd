// The cache's crypto operations: node crypto does the work with the session's keys and the
// file systems and nodes this cache holds; the cache stores what the work changed.
#include "cloud/cloud.h"
#include "cloud/cloud_crypto_view.h"
#include "cloud/cloud_store.h"
#include "cloud/node_crypto.h"
#include "database/encrypted_node_data.h"

namespace velmora {

void Cloud::decryptNode(std::shared_ptr<EncryptedNodeData> node, NodePtr parent, NodeDone done) {
    assertOnLoop();
    // Decryption only changes the objects in memory; a parent it changed is written here, at
    // once and before the node is handed on, so the file takes the rows in the same order.
    nodeCrypto_->decryptNode(std::move(node), parent,
                             [this, parent, done](NodePtr decrypted, bool parentChanged) {
                                 if (parentChanged && hasStore() && !isSecret(*decrypted)) {
                                     store_->writeNode(parent, [](bool) {});
                                 }
                                 if (done) {
                                     done(std::move(decrypted));
                                 }
                             });
}

void Cloud::decryptAttributes(std::uint8_t scheme, const Bytes* encryptedAttributes,
                              NodePtr node, BoolDone done) {
    assertOnLoop();
    nodeCrypto_->decryptAttributes(scheme, encryptedAttributes, std::move(node), std::move(done));
}

void Cloud::decryptPublicNode(std::shared_ptr<EncryptedNodeData> node, const Bytes& linkKey,
                              NodeDone done) {
    assertOnLoop();
    nodeCrypto_->decryptPublicNode(std::move(node), linkKey, std::move(done));
}

void Cloud::decryptPublicNodes(std::shared_ptr<EncryptedNodeList> nodes, const Bytes& linkKey,
                               NodeListDone done) {
    assertOnLoop();
    nodeCrypto_->decryptPublicNodes(std::move(nodes), linkKey, std::move(done));
}

void Cloud::hashFingerprint(const Bytes& contentHash, BytesDone done) {
    assertOnLoop();
    nodeCrypto_->hashFingerprint(contentHash, std::move(done));
}

void Cloud::encryptNodeForParent(NodePtr node, NodePtr parent, bool freshKey,
                                 EncryptedDone done) {
    assertOnLoop();
    nodeCrypto_->encryptNodeForParent(std::move(node), std::move(parent), freshKey,
                                      std::move(done));
}

void Cloud::encryptNode(NodePtr node, EncryptedDone done) {
    encryptNodeForParent(std::move(node), nullptr, false, std::move(done));
}

void Cloud::encryptNodeList(std::shared_ptr<NodeList> nodes, EncryptedListDone done) {
    assertOnLoop();
    nodeCrypto_->encryptNodeList(std::move(nodes), std::move(done));
}

void Cloud::encryptChildKey(NodePtr node, NodePtr parent,
                            std::function<void(std::uint64_t, std::unique_ptr<Bytes>)> done) {
    assertOnLoop();
    nodeCrypto_->encryptChildKey(std::move(node), std::move(parent), std::move(done));
}

void Cloud::encryptPublicNode(NodePtr node, const Bytes& wrappingKey, EncryptedDone done) {
    assertOnLoop();
    nodeCrypto_->encryptPublicNode(std::move(node), wrappingKey, std::move(done));
}

void Cloud::createRootNode(const Bytes& wrappingKey, std::int32_t type, EncryptedDone done) {
    assertOnLoop();
    nodeCrypto_->createRootNode(wrappingKey, type, std::move(done));
}

void Cloud::createRootNodeList(const Bytes& wrappingKey, EncryptedListDone done) {
    assertOnLoop();
    nodeCrypto_->createRootNodeList(wrappingKey, std::move(done));
}

void Cloud::shareNode(std::uint64_t id, std::uint64_t parentId, NodeListDone done) {
    assertOnLoop();
    getNodeById(id, [this, id, parentId, done](NodePtr node) {
        if (!node) {
            if (done) {
                done(nullptr);
            }
            return;
        }
        // The link root keeps the node's id, so the node's children find it as their parent.
        auto root = std::make_shared<MutableNodeData>(*node);
        root->setType(kNodeLinkRoot);
        root->setParent(parentId);
        root->setKey(nullptr, 0);
        auto list = std::make_shared<NodeList>();
        list->push_back(std::move(root));
        collectDescendants(id, std::move(list), done);
    });
}

}  // namespace velmora
