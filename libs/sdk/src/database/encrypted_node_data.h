#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "database/mutable_node_data.h"

namespace velmora {

// A node as it travels to and from the server: the node fields plus its encrypted parts. The
// buffers are copies the record owns; a getter returns null for a buffer never set.
class EncryptedNodeData : public MutableNodeData {
public:
    using Bytes = std::vector<std::uint8_t>;

    const Bytes* getEncryptedNodeKey() const { return get(encryptedNodeKey_); }
    const Bytes* getEncryptedChildKey() const { return get(encryptedChildKey_); }
    const Bytes* getEncryptedAttributes() const { return get(encryptedAttributes_); }
    const Bytes* getEncryptedFingerprint() const { return get(encryptedFingerprint_); }
    const Bytes* getUploadToken() const { return get(uploadToken_); }

    void setEncryptedNodeKey(const std::uint8_t* data, std::size_t size) {
        set(encryptedNodeKey_, data, size);
    }
    void setEncryptedChildKey(const std::uint8_t* data, std::size_t size) {
        set(encryptedChildKey_, data, size);
    }
    void setEncryptedAttributes(const std::uint8_t* data, std::size_t size) {
        set(encryptedAttributes_, data, size);
    }
    void setEncryptedFingerprint(const std::uint8_t* data, std::size_t size) {
        set(encryptedFingerprint_, data, size);
    }
    // The token the upload server hands back for a finished upload.
    void setUploadToken(const std::uint8_t* data, std::size_t size) {
        set(uploadToken_, data, size);
    }

private:
    static const Bytes* get(const std::optional<Bytes>& bytes) {
        return bytes ? &*bytes : nullptr;
    }
    static void set(std::optional<Bytes>& bytes, const std::uint8_t* data, std::size_t size) {
        bytes = size == 0 ? Bytes() : Bytes(data, data + size);
    }

    std::optional<Bytes> encryptedNodeKey_;
    std::optional<Bytes> encryptedChildKey_;
    std::optional<Bytes> encryptedAttributes_;
    std::optional<Bytes> encryptedFingerprint_;
    std::optional<Bytes> uploadToken_;
};

}  // namespace velmora
