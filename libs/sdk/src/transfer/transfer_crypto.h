#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

class ApiManager;
class EncryptedNodeData;
class MutableNodeData;

// The node crypto that transfers use, and nothing more: transfer processors and transfer
// actions take this interface instead of reaching through the API manager into the node cache,
// so the crypto behind it can change in one place.
//
// Threads: called on the SDK loop; every callback arrives on the SDK loop, exactly once, never
// inline. Callers guard their callbacks (the implementation holds no caller).
class TransferCrypto {
public:
    using Bytes = std::vector<std::uint8_t>;
    using NodePtr = std::shared_ptr<MutableNodeData>;
    using NodeList = std::vector<NodePtr>;
    using EncryptedNodeList = std::vector<std::shared_ptr<EncryptedNodeData>>;
    using EncryptedDone = std::function<void(std::shared_ptr<EncryptedNodeData>)>;
    using EncryptedListDone = std::function<void(std::shared_ptr<EncryptedNodeList>)>;
    using BoolDone = std::function<void(bool)>;
    using BytesDone = std::function<void(std::unique_ptr<Bytes>)>;

    virtual ~TransferCrypto() = default;

    // The node in the form it is sent in; null when it cannot be encrypted.
    virtual void encryptNode(NodePtr node, EncryptedDone done) = 0;
    // Each node in order, a node whose parent comes earlier in the list wrapped under that
    // parent's new key; null when one fails or the list is empty. The input is not changed.
    virtual void encryptNodeList(std::shared_ptr<NodeList> nodes, EncryptedListDone done) = 0;
    // Opens the attributes blob with the node's clear key into `node`; false when it does not
    // open (a missing blob is false for a file).
    virtual void decryptAttributes(std::uint8_t scheme, const Bytes* encryptedAttributes,
                                   NodePtr node, BoolDone done) = 0;
    // The keyed fingerprint of a content hash; null when it cannot be computed.
    virtual void hashFingerprint(const Bytes& contentHash, BytesDone done) = 0;
};

// The node crypto of the API manager's cache, called directly rather than through the cache's
// delegating operations. The manager is not owned and must outlive this object; its cache is
// looked up at each call.
class CloudTransferCrypto : public TransferCrypto {
public:
    explicit CloudTransferCrypto(ApiManager* manager) : manager_(manager) {}
    CloudTransferCrypto(const CloudTransferCrypto&) = delete;
    CloudTransferCrypto& operator=(const CloudTransferCrypto&) = delete;

    void encryptNode(NodePtr node, EncryptedDone done) override;
    void encryptNodeList(std::shared_ptr<NodeList> nodes, EncryptedListDone done) override;
    void decryptAttributes(std::uint8_t scheme, const Bytes* encryptedAttributes, NodePtr node,
                           BoolDone done) override;
    void hashFingerprint(const Bytes& contentHash, BytesDone done) override;

private:
    ApiManager* const manager_;
};

}  // namespace velmora
