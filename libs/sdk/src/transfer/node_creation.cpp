/*
 * Encrypts the plain node list through the transfer crypto, asks the caller's `encrypted` whether
 * to go on, then builds one add-nodes request and hands it to `send`; the service's answer reaches
 * `created` as a NodeAnswer.
 */
#include "transfer/node_creation.h"

#include "database/encrypted_node_data.h"
#include "request/network_request.h"

namespace velmora {

void NodeCreation::run(TransferCrypto& crypto, const Guard& guard, Send send, Encrypted encrypted,
                       Created created) const {
    crypto.encryptNodeList(
        nodes, guard([parent = parent, clientId = clientId, record = record,
                      token = uploadToken, send = std::move(send),
                      encrypted = std::move(encrypted), created = std::move(created)](
                         std::shared_ptr<TransferCrypto::EncryptedNodeList> list) {
            // An empty encrypted list counts as a failure, just as a missing one does.
            const bool ok = list && !list->empty();
            if (!encrypted(ok) || !ok) return;
            // Only the first node, the parent, carries the upload token.
            if (token) list->front()->setUploadToken(token->data(), token->size());
            send(addNodesRequest(parent, std::move(list), clientId, record),
                 [created](const Request& request) { created(nodeAnswer(request)); });
        }));
}

}  // namespace velmora
