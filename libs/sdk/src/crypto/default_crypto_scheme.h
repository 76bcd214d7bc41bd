#pragma once
#include "crypto/crypto_scheme.h"

namespace velmora {

// Scheme 0: node keys wrapped with AES-256 key wrap (RFC 3394, 32 bytes into 40) under a 32-byte
// key, node keys derived by XOR with a filesystem key; file data in AES-256-CTR with the counter
// taken from the byte offset; metadata and blobs as a 12-byte random nonce, the AES-256-GCM
// ciphertext and its 16-byte tag; fingerprints keyed with BLAKE2b-160.
class DefaultCryptoScheme : public CryptoScheme {
public:
    explicit DefaultCryptoScheme(CryptoModule* module) : CryptoScheme(module) {}

    std::unique_ptr<CryptoBytes> generateKey() override;
    // XOR of both keys (as long as the shorter) with a filesystem key, else a copy of `key`.
    void deriveNodeKey(const CryptoBytes* filesystemKey, const CryptoBytes& key,
                       CryptoBytesCallback callback) override;
    // "Invalid key" for a key, "Invalid encryption key" for a protecting key not 32 bytes long.
    void encryptKey(const CryptoBytes& key, const CryptoBytes& protectingKey,
                    CryptoBytesCallback callback) override;
    // "Invalid encrypted key" unless 40 bytes; null when the unwrap's integrity check fails.
    void decryptKey(const CryptoBytes& protectedKey, const CryptoBytes& protectingKey,
                    CryptoBytesCallback callback) override;
    // "Invalid key" unless the key is 32 bytes. An offset inside a 16-byte block counts from
    // the start of that block.
    void encryptData(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                     const CryptoBytes* key, CryptoBytesCallback callback) override;
    void decryptData(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                     const CryptoBytes* key, CryptoBytesCallback callback) override;
    void encryptDataInPlace(std::unique_ptr<CryptoBytes> data, std::uint64_t offset,
                            const CryptoBytes* key, CryptoBytesCallback callback) override;
    void decryptDataInPlace(std::unique_ptr<CryptoBytes> data, std::uint64_t offset,
                            const CryptoBytes* key, CryptoBytesCallback callback) override;
    // The blob operations under the names the metadata transfers use.
    void encryptMetadata(const std::uint8_t* data, std::size_t size, const CryptoBytes* key,
                         CryptoBytesCallback callback) override;
    void decryptMetadata(const std::uint8_t* data, std::size_t size, const CryptoBytes* key,
                         CryptoBytesCallback callback) override;
    // 20 bytes; "Invalid key" unless the key is 32 bytes.
    void hashFingerprint(const CryptoBytes& fingerprint, const CryptoBytes& key,
                         CryptoBytesCallback callback) override;
    // Blobs of the attributes flatbuffer. "Unable to encrypt node attributes" and null when
    // the blob cannot be made; "Unable to decrypt node attributes" or "Invalid flatbuffer node
    // attributes" and false when the blob does not open or its contents do not verify.
    void encryptAttributes(std::shared_ptr<const NodeData> node, const CryptoBytes* key,
                           CryptoBytesCallback callback) override;
    void decryptAttributes(const std::uint8_t* data, std::size_t size,
                           std::shared_ptr<MutableNodeData> node,
                           CryptoResultCallback callback) override;

    // A blob: 12-byte random nonce, ciphertext, 16-byte tag (28 bytes more than the data).
    // "Invalid data" for no or empty data, "Invalid encryption key" for a key not 32 bytes.
    void encryptBlob(const std::uint8_t* data, std::size_t size, const CryptoBytes* key,
                     CryptoBytesCallback callback);
    // The plaintext, or null when the tag does not verify. "Invalid key" for a blob of at most
    // 12 bytes, "Invalid encryption key" for a key not 32 bytes.
    void decryptBlob(const std::uint8_t* data, std::size_t size, const CryptoBytes* key,
                     CryptoBytesCallback callback);

private:
    // AES-256-CTR in either direction from the counter block of `offset`.
    void runCtr(bool encrypt, const char* where, const std::uint8_t* data, std::size_t size,
                std::uint64_t offset, const CryptoBytes* key, CryptoBytesCallback callback);
    void runCtrInPlace(const char* where, std::unique_ptr<CryptoBytes> data, std::uint64_t offset,
                       const CryptoBytes* key, CryptoBytesCallback callback);
};

}  // namespace velmora
