/*
 * Implements TransferCrypto by passing each call and its callback straight on to the node crypto
 * of the API manager's cloud. That node crypto is fetched again on every call through
 * transferNodeCrypto, so nothing of the cloud is kept between calls.
 */
#include "transfer/transfer_crypto.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"
#include "cloud/node_crypto.h"

namespace velmora {

namespace {
// Expects a non-null manager that has a cloud; neither is checked here.
NodeCrypto& transferNodeCrypto(ApiManager* manager) {
    return manager->getCloud()->nodeCrypto();
}
}  // namespace

void CloudTransferCrypto::encryptNode(NodePtr node, EncryptedDone done) {
    transferNodeCrypto(manager_).encryptNodeForParent(std::move(node), nullptr, false,
                                                      std::move(done));
}

void CloudTransferCrypto::encryptNodeList(std::shared_ptr<NodeList> nodes,
                                          EncryptedListDone done) {
    // The list and the callback are passed on unchanged, so the order of the list and the wrapping
    // of keys under parents are both left to the node crypto.
    transferNodeCrypto(manager_).encryptNodeList(std::move(nodes), std::move(done));
}

void CloudTransferCrypto::decryptAttributes(std::uint8_t scheme, const Bytes* encryptedAttributes,
                                            NodePtr node, BoolDone done) {
    transferNodeCrypto(manager_).decryptAttributes(scheme, encryptedAttributes, std::move(node),
                                                   std::move(done));
}

void CloudTransferCrypto::hashFingerprint(const Bytes& contentHash, BytesDone done) {
    transferNodeCrypto(manager_).hashFingerprint(contentHash, std::move(done));
}

}  // namespace velmora
