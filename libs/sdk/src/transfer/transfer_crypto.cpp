#include "transfer/transfer_crypto.h"

#include "api/api_manager.h"
#include "cloud/cloud.h"

namespace velmora {

void CloudTransferCrypto::encryptNode(NodePtr node, EncryptedDone done) {
    manager_->getCloud()->encryptNode(std::move(node), std::move(done));
}

void CloudTransferCrypto::encryptNodeList(std::shared_ptr<NodeList> nodes,
                                          EncryptedListDone done) {
    manager_->getCloud()->encryptNodeList(std::move(nodes), std::move(done));
}

void CloudTransferCrypto::decryptAttributes(std::uint8_t scheme, const Bytes* encryptedAttributes,
                                            NodePtr node, BoolDone done) {
    manager_->getCloud()->decryptAttributes(scheme, encryptedAttributes, std::move(node),
                                            std::move(done));
}

void CloudTransferCrypto::hashFingerprint(const Bytes& contentHash, BytesDone done) {
    manager_->getCloud()->hashFingerprint(contentHash, std::move(done));
}

}  // namespace velmora
