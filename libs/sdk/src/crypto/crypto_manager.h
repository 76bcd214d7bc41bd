#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypto_callbacks.h"

namespace velmora {

class CryptoModule;
class CryptoScheme;
class MutableNodeData;
class NodeData;

// The front end through which the SDK derives, protects and recovers keys and encrypts user
// data: it checks the inputs, logs, and runs the work on the crypto module or forwards it to
// the crypto scheme named by its number (0 DefaultCryptoScheme, 1 DefaultAsymmetricCryptoScheme).
//
// Threads: called on the SDK loop. Checks and the operations documented as synchronous run on
// the calling thread and call back before returning; every other result arrives on the crypto
// module's result task manager.
//
// Contract: every callback runs exactly once, also on failure. Byte inputs are pointers (null
// means absent) or references; they are read, never freed, and must stay alive and unchanged
// until the callback has run. A byte result is a new vector owned by the callback; null means
// failure. Every failed check logs its line (under the operation's name) and calls back null
// (both keys null, empty text, false). A scheme number at or above 2 logs "Invalid scheme: {}".
class CryptoManager {
public:
    using TextCallback = std::function<void(std::string text)>;

    // Number of crypto schemes; a scheme number at or above it is invalid.
    static constexpr std::uint32_t kSchemeCount = 2;

    // `module` is not owned; it must outlive the manager.
    explicit CryptoManager(CryptoModule* module);
    virtual ~CryptoManager();
    CryptoManager(const CryptoManager&) = delete;
    CryptoManager& operator=(const CryptoManager&) = delete;

    // --- keys ---
    // 32 random bytes; synchronous.
    std::unique_ptr<CryptoBytes> generateKey();
    // 32 random bytes from the scheme; synchronous, null for an invalid scheme.
    std::unique_ptr<CryptoBytes> generateNodeKey(std::uint32_t scheme);
    // A node's key from its parent's key and, for scheme 0, an optional filesystem key (XOR);
    // synchronous. "Invalid key" (warning) without a key.
    void deriveNodeKey(std::uint32_t scheme, const CryptoBytes* filesystemKey,
                       const CryptoBytes* key, CryptoBytesCallback callback);
    // Protects a node key: AES key wrap under a 32-byte key (scheme 0, 40 bytes) or RSA-OAEP
    // under a DER public key (scheme 1, 384 bytes); and recovers it (null when that fails).
    void encryptNodeKey(std::uint32_t scheme, const CryptoBytes* key,
                        const CryptoBytes* protectingKey, CryptoBytesCallback callback);
    void decryptNodeKey(std::uint32_t scheme, const CryptoBytes* protectedKey,
                        const CryptoBytes* protectingKey, CryptoBytesCallback callback);
    // encryptNodeKey and decryptNodeKey with scheme 0.
    void encryptKey(const CryptoBytes* key, const CryptoBytes* protectingKey,
                    CryptoBytesCallback callback);
    void decryptKey(const CryptoBytes* protectedKey, const CryptoBytes* protectingKey,
                    CryptoBytesCallback callback);
    // PBKDF2-HMAC-SHA-512 (150000 rounds) of the password with the lower-cased e-mail (or the
    // secret folder's name) and a fixed label as salt: the first 32 bytes of the 64 are the
    // first key (authentication value), the last 32 the second (password key).
    void deriveUserKeys(const char* email, const char* password, CryptoKeyPairCallback callback);
    void deriveSecretKeys(const char* name, const char* password, CryptoKeyPairCallback callback);
    // An RSA private key protected with AES-256-GCM under a 32-byte key: nonce (12), ciphertext,
    // tag (16); and recovered (null when the tag does not verify).
    void encryptRsaKey(const CryptoBytes* privateKey, const CryptoBytes* key,
                       CryptoBytesCallback callback);
    void decryptRsaKey(const CryptoBytes* protectedKey, const CryptoBytes* key,
                       CryptoBytesCallback callback);
    // The session identifier RSA-decrypted with the DER private key, as URL-safe Base64 text;
    // empty text on failure.
    void decryptSession(const CryptoBytes* encryptedSession, const CryptoBytes* privateKey,
                        TextCallback callback);
    // A new RSA-3072 key pair: DER X.509 public key, then DER PKCS#8 private key.
    void generateRsaKey(CryptoKeyPairCallback callback);

    // --- file data and metadata ---
    // File data at byte `offset` in AES-256-CTR (output as long as the input).
    void encryptData(std::uint32_t scheme, const std::uint8_t* data, std::size_t size,
                     std::uint64_t offset, const CryptoBytes* key, CryptoBytesCallback callback);
    void decryptData(std::uint32_t scheme, const std::uint8_t* data, std::size_t size,
                     std::uint64_t offset, const CryptoBytes* key, CryptoBytesCallback callback);
    // The same in the storage of `data`, which the callback receives back: a chunk costs no
    // second buffer. Null `data` is "Invalid data".
    void encryptDataInPlace(std::uint32_t scheme, std::unique_ptr<CryptoBytes> data,
                            std::uint64_t offset, const CryptoBytes* key,
                            CryptoBytesCallback callback);
    void decryptDataInPlace(std::uint32_t scheme, std::unique_ptr<CryptoBytes> data,
                            std::uint64_t offset, const CryptoBytes* key,
                            CryptoBytesCallback callback);
    // Metadata as a blob: nonce (12), AES-256-GCM ciphertext, tag (16); and back.
    void encryptMetadata(std::uint32_t scheme, const std::uint8_t* data, std::size_t size,
                         const CryptoBytes* key, CryptoBytesCallback callback);
    void decryptMetadata(std::uint32_t scheme, const std::uint8_t* data, std::size_t size,
                         const CryptoBytes* key, CryptoBytesCallback callback);

    // --- node attributes ---
    // The node's attributes (name, hashes, modification time and the fields of its type)
    // encrypted as a blob under the 32-byte `key`: the bytes node messages carry. "Invalid key"
    // or "Invalid node" (warning) without either.
    void encryptAttributes(std::uint32_t scheme, std::shared_ptr<const NodeData> node,
                           const CryptoBytes* key, CryptoBytesCallback callback);
    // Opens such a blob with the node's own key and writes what it carries into the node, on
    // the result task manager; the node is held until then. True once applied; false, with the
    // node unchanged, for a blob that does not open or does not hold valid attributes.
    // "Invalid node", "Invalid key" (the node has none) or "Invalid data" (warning) first.
    void decryptAttributes(std::uint32_t scheme, const std::uint8_t* data, std::size_t size,
                           std::shared_ptr<MutableNodeData> node, CryptoResultCallback callback);

    // --- fingerprints and updates ---
    // Keyed BLAKE2b-160 of a content fingerprint under a 32-byte key; synchronous.
    void hashFingerprint(std::uint32_t scheme, const CryptoBytes* fingerprint,
                         const CryptoBytes* key, CryptoBytesCallback callback);
    // SHA-512 (64 bytes) of a whole update file; the buffer is kept alive until the callback.
    void hashUpdateFile(std::shared_ptr<const CryptoBytes> data, CryptoBytesCallback callback);
    // ECDSA P-384 / SHA-512 signature (96 bytes, r then s) with a DER PKCS#8 private key.
    void signUpdate(const CryptoBytes& data, const CryptoBytes& privateKey,
                    CryptoBytesCallback callback);
    // Whether `signature` is a valid update signature over `data` under the deployment's update
    // verification key; false for any other signature length, or when no key is configured.
    void verifyUpdate(const CryptoBytes& data, const CryptoBytes& signature,
                      CryptoResultCallback callback);

    // --- other work ---
    // Runs `work` on the crypto loop, after the operations asked for before it and before those
    // asked for after it, then `done` where results arrive: for CPU-heavy steps that would hold
    // up the SDK loop. Neither may be empty; `work` must not throw.
    void runWork(std::function<void()> work, std::function<void()> done);

private:
    using InPlaceOperation = void (CryptoScheme::*)(std::unique_ptr<CryptoBytes>, std::uint64_t,
                                                    const CryptoBytes*, CryptoBytesCallback);
    // Checks the inputs of an in-place data operation, then runs it with the scheme's `op`.
    void runInPlace(InPlaceOperation op, const char* where, const char* line, std::uint32_t number,
                    std::unique_ptr<CryptoBytes> data, std::uint64_t offset,
                    const CryptoBytes* key, CryptoBytesCallback callback);
    // The scheme of that number, or null after logging "Invalid scheme: {}" under `where`.
    CryptoScheme* scheme(std::uint32_t number, const char* where) const;
    // The scheme after two presence checks in order: a null input logs its line (warning)
    // under `where`, and the result is then null, as for an invalid scheme number.
    CryptoScheme* checkedScheme(std::uint32_t number, const char* where, const void* first,
                                const char* firstLine, const void* second,
                                const char* secondLine) const;
    void derivePasswordKeys(const char* where, const char* salt, const char* password,
                            const char* label, bool user, CryptoKeyPairCallback callback);

    std::vector<std::unique_ptr<CryptoScheme>> schemes_;
    CryptoModule* const module_;
};

}  // namespace velmora
