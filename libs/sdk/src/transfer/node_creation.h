#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "transfer/transfer_crypto.h"
#include "transfer/transfer_requests.h"

namespace velmora {

class MutableTransferData;
class NetworkRequest;
class Request;

// The one way a transfer creates nodes at the service (an uploaded file, a copy of a node of the
// same content, a folder of an uploaded tree, a backup's snapshot): the new nodes are encrypted,
// then added under their parent in one AddNodesRequest.
//
// The caller keeps its own lifetime (and attempt) checks: `guard` wraps the continuation of the
// encryption as the caller wraps any other, and `send` sends the request and hears its answer
// on the caller's own path. Threads: SDK loop only.
struct NodeCreation {
    using Guard =
        std::function<TransferCrypto::EncryptedListDone(TransferCrypto::EncryptedListDone)>;
    using Send = std::function<void(std::shared_ptr<NetworkRequest>,
                                    std::function<void(const Request&)> answered)>;
    // Told whether the nodes were encrypted, before anything is sent; answers whether to go on
    // and add them. Without encryption nothing is sent whatever it answers.
    using Encrypted = std::function<bool(bool ok)>;
    using Created = std::function<void(NodeAnswer)>;

    // The plain new nodes, a parent before its children.
    std::shared_ptr<TransferCrypto::NodeList> nodes;
    // The folder they are added under.
    std::uint64_t parent = 0;
    std::uint64_t clientId = 0;
    // The transfer the nodes come from, if any.
    std::shared_ptr<MutableTransferData> record;
    // The upload token the first encrypted node carries (a node made from uploaded content).
    const std::vector<std::uint8_t>* uploadToken = nullptr;

    // Encrypts through `crypto`, tells `encrypted`, then sends and hands the service's answer
    // to `created`.
    void run(TransferCrypto& crypto, const Guard& guard, Send send, Encrypted encrypted,
             Created created) const;
};

}  // namespace velmora
