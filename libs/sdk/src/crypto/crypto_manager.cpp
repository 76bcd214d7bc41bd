/*
 * Checks the inputs of the SDK's crypto requests and routes them. Node keys, data, metadata,
 * attributes and fingerprints go to the CryptoScheme chosen by number, while random keys, password
 * derivation, RSA, GCM blobs, SHA-512 and ECDSA go straight to the CryptoModule. A failed check
 * logs one line under the caller's name and answers at once with null, false, an empty text or a
 * pair of nulls. Otherwise the callback is handed on, and the scheme or module delivers the
 * result. Where the result comes later, the lambdas capture shared_ptrs to the salt, data or key
 * they were given, so those bytes outlive the call.
 */
#include "crypto/crypto_manager.h"

#include <cryptopp/misc.h>

#include <cstring>

#include "crypto/crypto_module.h"
#include "crypto/cryptopp_base64.h"
#include "crypto/default_asymmetric_crypto_scheme.h"
#include "crypto/default_crypto_scheme.h"
#include "crypto/gcm_blob.h"
#include "crypto/update_verification_key.h"
#include "database/mutable_node_data.h"
#include "velmora/log_site.h"

namespace velmora {
namespace {

// This is the length of generated keys and of each half of the PBKDF2 output; encryptRsaKey and
// decryptRsaKey also require their key to have it.
constexpr std::size_t kKeyLength = 32;
// The 64-byte PBKDF2 output is split into two 32-byte keys. Changing the iteration count, the
// length or the labels changes every key derived from a password.
constexpr std::uint32_t kPbkdf2Iterations = 150000;
constexpr std::size_t kPbkdf2Length = 64;
constexpr std::size_t kUpdateSignatureLength = 96;  // P-384 r and s, 48 bytes each
// Appended to the lower-cased salt, so that user keys and secret keys derived from the same name
// and password differ.
constexpr const char* kUserKeyLabel = " ___QWMZTKA___ ";
constexpr const char* kSecretKeyLabel = " ___QWMZTKA_PLUDOF___ ";

}  // namespace

// A scheme's position in schemes_ is its number: 0 is the DefaultCryptoScheme and 1 the asymmetric
// scheme. Both are given the same module pointer.
CryptoManager::CryptoManager(CryptoModule* module) : module_(module) {
    schemes_.push_back(std::make_unique<DefaultCryptoScheme>(module));
    schemes_.push_back(std::make_unique<DefaultAsymmetricCryptoScheme>(module));
}

CryptoManager::~CryptoManager() {
    for (auto& scheme : schemes_)
        scheme.reset();  // in index order
}

CryptoScheme* CryptoManager::scheme(std::uint32_t number, const char* where) const {
    // A number at or above kSchemeCount is logged as an error under the caller's name and gives
    // null, which callers turn into a null or failed result.
    if (number < kSchemeCount)
        return schemes_[number].get();
    logAt(where, spdlog::level::err, "Invalid scheme: {}", number);
    return nullptr;
}

CryptoScheme* CryptoManager::checkedScheme(std::uint32_t number, const char* where,
                                           const void* first, const char* firstLine,
                                           const void* second, const char* secondLine) const {
    // The scheme number is checked before either input, so an unknown scheme is reported even when
    // the inputs are null.
    CryptoScheme* s = scheme(number, where);
    if (s == nullptr)
        return nullptr;
    // Inputs are checked in the order given, and only the first null one is logged, as a warning
    // with its own line.
    for (auto [input, line] : {std::pair{first, firstLine}, std::pair{second, secondLine}}) {
        if (input == nullptr) {
            logAt(where, spdlog::level::warn, "{}", line);
            return nullptr;
        }
    }
    return s;
}

std::unique_ptr<CryptoBytes> CryptoManager::generateKey() {
    // 32 random bytes from the module; no scheme is involved, unlike generateNodeKey.
    auto key = std::make_unique<CryptoBytes>(kKeyLength);
    module_->generateRandomBytes(key->data(), key->size());
    return key;
}

std::unique_ptr<CryptoBytes> CryptoManager::generateNodeKey(std::uint32_t number) {
    CryptoScheme* s = scheme(number, "velmora::CryptoManager::generateNodeKey");
    // Null for an unknown scheme; otherwise the chosen scheme makes the key.
    return s != nullptr ? s->generateKey() : nullptr;
}

void CryptoManager::deriveNodeKey(std::uint32_t number, const CryptoBytes* filesystemKey,
                                  const CryptoBytes* key, CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::deriveNodeKey";
    CryptoScheme* s = scheme(number, kWhere);
    if (s == nullptr)
        return callback(nullptr);
    // A null filesystem key is allowed and only changes the debug line; a null key is refused.
    if (key == nullptr) {
        logAt(kWhere, spdlog::level::warn, "Invalid key");
        return callback(nullptr);
    }
    logAt(kWhere, spdlog::level::debug, "{}",
          filesystemKey != nullptr ? "Deriving key with filesystem key"
                                   : "Deriving key without filesystem key");
    s->deriveNodeKey(filesystemKey, *key, std::move(callback));
}

void CryptoManager::encryptNodeKey(std::uint32_t number, const CryptoBytes* key,
                                   const CryptoBytes* protectingKey, CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::encryptNodeKey";
    CryptoScheme* s =
        checkedScheme(number, kWhere, key, "Invalid key", protectingKey, "Invalid cipherkey");
    if (s == nullptr)
        return callback(nullptr);
    logAt(kWhere, spdlog::level::debug, "Encrypting key with scheme {}", number);
    // checkedScheme returns non-null only after both pointers have passed, so both can be
    // dereferenced here.
    s->encryptKey(*key, *protectingKey, std::move(callback));
}

void CryptoManager::decryptNodeKey(std::uint32_t number, const CryptoBytes* protectedKey,
                                   const CryptoBytes* protectingKey, CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::decryptNodeKey";
    CryptoScheme* s = checkedScheme(number, kWhere, protectedKey, "Invalid key", protectingKey,
                                    "Invalid cipherkey");
    if (s == nullptr)
        return callback(nullptr);
    logAt(kWhere, spdlog::level::debug, "Decrypting key with scheme {}", number);
    s->decryptKey(*protectedKey, *protectingKey, std::move(callback));
}

void CryptoManager::encryptKey(const CryptoBytes* key, const CryptoBytes* protectingKey,
                               CryptoBytesCallback callback) {
    // The forms without a scheme number always use scheme 0.
    encryptNodeKey(0, key, protectingKey, std::move(callback));
}

void CryptoManager::decryptKey(const CryptoBytes* protectedKey, const CryptoBytes* protectingKey,
                               CryptoBytesCallback callback) {
    decryptNodeKey(0, protectedKey, protectingKey, std::move(callback));
}

void CryptoManager::deriveUserKeys(const char* email, const char* password,
                                   CryptoKeyPairCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::deriveUserKeys";
    if (email == nullptr) {
        logAt(kWhere, spdlog::level::warn, "Invalid email");
        return callback(nullptr, nullptr);
    }
    // The email is the salt, and true selects the user-key log lines.
    derivePasswordKeys(kWhere, email, password, kUserKeyLabel, true, std::move(callback));
}

void CryptoManager::deriveSecretKeys(const char* name, const char* password,
                                     CryptoKeyPairCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::deriveSecretKeys";
    if (name == nullptr) {
        logAt(kWhere, spdlog::level::warn, "Invalid name");
        return callback(nullptr, nullptr);
    }
    derivePasswordKeys(kWhere, name, password, kSecretKeyLabel, false, std::move(callback));
}

void CryptoManager::derivePasswordKeys(const char* where, const char* salt, const char* password,
                                       const char* label, bool user,
                                       CryptoKeyPairCallback callback) {
    // Checked here rather than in the public forms, which each check their own salt first.
    if (password == nullptr) {
        logAt(where, spdlog::level::warn, "Invalid password");
        return callback(nullptr, nullptr);
    }
    logAt(where, spdlog::level::debug, "{}", user ? "Deriving user keys" : "Deriving secret keys");
    // Only A to Z are lowered: the salt must not depend on the locale.
    auto saltText = std::make_shared<std::string>(salt);
    for (char& c : *saltText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    *saltText += label;
    // The password goes in as its strlen bytes, without the NUL. The salt lives in a shared_ptr
    // captured by the callback, so its bytes stay alive after this function returns, until the
    // callback is destroyed.
    module_->pbkdf2(
        reinterpret_cast<const std::uint8_t*>(password), std::strlen(password),
        reinterpret_cast<const std::uint8_t*>(saltText->data()), saltText->size(),
        kPbkdf2Iterations,
        [where, user, saltText, callback = std::move(callback)](std::unique_ptr<CryptoBytes> keys) {
            // A failure, or output of any other length, gives a pair of nulls rather than partial
            // keys.
            if (keys == nullptr || keys->size() != kPbkdf2Length)
                return callback(nullptr, nullptr);
            logAt(
                where, spdlog::level::debug, "{}",
                user ? "Derivation of user keys completed" : "Derivation of secret keys completed");
            // Bytes 0 to 31 become the first key and bytes 32 to 63 the second.
            auto first = std::make_unique<CryptoBytes>(keys->begin(), keys->begin() + kKeyLength);
            auto second = std::make_unique<CryptoBytes>(keys->begin() + kKeyLength, keys->end());
            // The combined output is wiped once both halves are copied out, before the callback
            // receives them.
            CryptoPP::SecureWipeBuffer(keys->data(), keys->size());
            callback(std::move(first), std::move(second));
        });
}

void CryptoManager::encryptRsaKey(const CryptoBytes* privateKey, const CryptoBytes* key,
                                  CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::encryptRsaKey";
    // The private key is sealed as it is with GCM under the 32-byte key; no scheme is involved.
    if (privateKey == nullptr || privateKey->empty()) {
        logAt(kWhere, spdlog::level::err, "Invalid key");
        return callback(nullptr);
    }
    if (key == nullptr || key->size() != kKeyLength) {
        logAt(kWhere, spdlog::level::err, "Invalid encryption key");
        return callback(nullptr);
    }
    sealGcmBlob(*module_, privateKey->data(), privateKey->size(), key->data(), std::move(callback));
}

void CryptoManager::decryptRsaKey(const CryptoBytes* protectedKey, const CryptoBytes* key,
                                  CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::decryptRsaKey";
    // A blob no longer than the nonce holds no ciphertext, so it is refused before the module is
    // called.
    if (protectedKey == nullptr || protectedKey->size() <= kGcmNonceLength) {
        logAt(kWhere, spdlog::level::err, "Invalid key");
        return callback(nullptr);
    }
    if (key == nullptr || key->size() != kKeyLength) {
        logAt(kWhere, spdlog::level::err, "Invalid encryption key");
        return callback(nullptr);
    }
    openGcmBlob(*module_, protectedKey->data(), protectedKey->size(), key->data(),
                std::move(callback));
}

void CryptoManager::decryptSession(const CryptoBytes* encryptedSession,
                                   const CryptoBytes* privateKey, TextCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::decryptSession";
    if (encryptedSession == nullptr || encryptedSession->empty()) {
        logAt(kWhere, spdlog::level::err, "Invalid encrypted session");
        return callback({});
    }
    if (privateKey == nullptr || privateKey->empty()) {
        logAt(kWhere, spdlog::level::err, "Invalid RSA private key");
        return callback({});
    }
    // The decrypted session bytes are returned as URL-safe Base64 text. Any failed step gives an
    // empty text instead.
    module_->rsaDecrypt(
        encryptedSession->data(), encryptedSession->size(), privateKey->data(), privateKey->size(),
        [callback = std::move(callback)](std::unique_ptr<CryptoBytes> session) {
            if (session == nullptr) {
                logAt(kWhere, spdlog::level::err, "Unable to decrypt session");
                return callback({});
            }
            // A fresh CryptoppBase64 is made on each call, since each Base64 user keeps its own
            // instance.
            callback(CryptoppBase64().encodeUrlSafeText(session->data(), session->size()));
        });
}

void CryptoManager::generateRsaKey(CryptoKeyPairCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::generateRsaKey";
    logAt(kWhere, spdlog::level::debug, "Generating RSA 3072 key");
    // The pair is passed through unchanged, nulls included; only the debug lines are added.
    module_->generateRsaKey(
        [callback = std::move(callback)](std::unique_ptr<CryptoBytes> publicKey,
                                         std::unique_ptr<CryptoBytes> privateKey) {
            logAt(kWhere, spdlog::level::debug, "Generation of RSA 3072 key completed");
            callback(std::move(publicKey), std::move(privateKey));
        });
}

void CryptoManager::encryptData(std::uint32_t number, const std::uint8_t* data, std::size_t size,
                                std::uint64_t offset, const CryptoBytes* key,
                                CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::encryptData";
    // key is checked before data, so a call with both null logs "Invalid key".
    CryptoScheme* s = checkedScheme(number, kWhere, key, "Invalid key", data, "Invalid data");
    if (s == nullptr)
        return callback(nullptr);
    logAt(kWhere, spdlog::level::debug, "Encrypting data");
    s->encryptData(data, size, offset, key, std::move(callback));
}

void CryptoManager::decryptData(std::uint32_t number, const std::uint8_t* data, std::size_t size,
                                std::uint64_t offset, const CryptoBytes* key,
                                CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::decryptData";
    CryptoScheme* s = checkedScheme(number, kWhere, key, "Invalid key", data, "Invalid data");
    if (s == nullptr)
        return callback(nullptr);
    logAt(kWhere, spdlog::level::debug, "Decrypting data");
    s->decryptData(data, size, offset, key, std::move(callback));
}

void CryptoManager::encryptDataInPlace(std::uint32_t number, std::unique_ptr<CryptoBytes> data,
                                       std::uint64_t offset, const CryptoBytes* key,
                                       CryptoBytesCallback callback) {
    runInPlace(&CryptoScheme::encryptDataInPlace, "velmora::CryptoManager::encryptDataInPlace",
               "Encrypting data", number, std::move(data), offset, key, std::move(callback));
}

void CryptoManager::decryptDataInPlace(std::uint32_t number, std::unique_ptr<CryptoBytes> data,
                                       std::uint64_t offset, const CryptoBytes* key,
                                       CryptoBytesCallback callback) {
    runInPlace(&CryptoScheme::decryptDataInPlace, "velmora::CryptoManager::decryptDataInPlace",
               "Decrypting data", number, std::move(data), offset, key, std::move(callback));
}

// Shared by the two in-place forms: op names the CryptoScheme member to call, and ownership of
// data moves into that call. When a check fails, the buffer is freed as this frame ends and the
// callback gets null.
void CryptoManager::runInPlace(InPlaceOperation op, const char* where, const char* line,
                               std::uint32_t number, std::unique_ptr<CryptoBytes> data,
                               std::uint64_t offset, const CryptoBytes* key,
                               CryptoBytesCallback callback) {
    CryptoScheme* s = checkedScheme(number, where, key, "Invalid key", data.get(), "Invalid data");
    if (s == nullptr)
        return callback(nullptr);
    logAt(where, spdlog::level::debug, "{}", line);
    (s->*op)(std::move(data), offset, key, std::move(callback));
}

void CryptoManager::encryptMetadata(std::uint32_t number, const std::uint8_t* data,
                                    std::size_t size, const CryptoBytes* key,
                                    CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::encryptMetadata";
    CryptoScheme* s = checkedScheme(number, kWhere, key, "Invalid key", data, "Invalid data");
    if (s == nullptr)
        return callback(nullptr);
    logAt(kWhere, spdlog::level::debug, "Encrypting metadata ({} bytes)", size);
    s->encryptMetadata(data, size, key, std::move(callback));
}

void CryptoManager::decryptMetadata(std::uint32_t number, const std::uint8_t* data,
                                    std::size_t size, const CryptoBytes* key,
                                    CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::decryptMetadata";
    CryptoScheme* s = checkedScheme(number, kWhere, key, "Invalid key", data, "Invalid data");
    if (s == nullptr)
        return callback(nullptr);
    logAt(kWhere, spdlog::level::debug, "Decrypting metadata");
    s->decryptMetadata(data, size, key, std::move(callback));
}

void CryptoManager::encryptAttributes(std::uint32_t number, std::shared_ptr<const NodeData> node,
                                      const CryptoBytes* key, CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::encryptAttributes";
    // The node is only read here, so a shared_ptr to const is enough; it is moved into the scheme
    // so the node stays alive there.
    CryptoScheme* s = checkedScheme(number, kWhere, key, "Invalid key", node.get(), "Invalid node");
    if (s == nullptr)
        return callback(nullptr);
    logAt(kWhere, spdlog::level::debug, "Encrypting node attributes");
    s->encryptAttributes(std::move(node), key, std::move(callback));
}

void CryptoManager::decryptAttributes(std::uint32_t number, const std::uint8_t* data,
                                      std::size_t size, std::shared_ptr<MutableNodeData> node,
                                      CryptoResultCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::decryptAttributes";
    // The node is checked first, and its key is read only when the node exists, so a missing node
    // is reported as "Invalid node" and is not dereferenced.
    CryptoScheme* s = checkedScheme(number, kWhere, node.get(), "Invalid node",
                                    node != nullptr ? node->getKey() : nullptr, "Invalid key");
    if (s == nullptr)
        return callback(false);
    // data is checked after the node and its key, and is logged as a warning.
    if (data == nullptr) {
        logAt(kWhere, spdlog::level::warn, "Invalid data");
        return callback(false);
    }
    logAt(kWhere, spdlog::level::debug, "Decrypting node attributes");
    s->decryptAttributes(data, size, std::move(node), std::move(callback));
}

void CryptoManager::hashFingerprint(std::uint32_t number, const CryptoBytes* fingerprint,
                                    const CryptoBytes* key, CryptoBytesCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::hashFingerprint";
    // The checks run in this order and stop at the first failure: scheme, fingerprint present,
    // fingerprint not empty, key present, key not empty.
    CryptoScheme* s = scheme(number, kWhere);
    if (s == nullptr)
        return callback(nullptr);
    // A missing fingerprint or fingerprint key is an ordinary case (debug); an empty
    // fingerprint is not.
    if (fingerprint == nullptr) {
        logAt(kWhere, spdlog::level::debug, "No fingerprint");
        return callback(nullptr);
    }
    if (fingerprint->empty()) {
        logAt(kWhere, spdlog::level::err, "Invalid fingerprint");
        return callback(nullptr);
    }
    if (key == nullptr) {
        logAt(kWhere, spdlog::level::warn, "Invalid key");
        return callback(nullptr);
    }
    // An empty key is treated like a missing fingerprint key: it is logged at debug and gives
    // null.
    if (key->empty()) {
        logAt(kWhere, spdlog::level::debug, "No fingerprint key");
        return callback(nullptr);
    }
    logAt(kWhere, spdlog::level::debug, "Hashing fingerprint");
    s->hashFingerprint(*fingerprint, *key, std::move(callback));
}

void CryptoManager::hashUpdateFile(std::shared_ptr<const CryptoBytes> data,
                                   CryptoBytesCallback callback) {
    if (data == nullptr) {
        logAt("velmora::CryptoManager::hashUpdateFile", spdlog::level::err, "Invalid data");
        return callback(nullptr);
    }
    // bytes refers into the shared buffer. The lambda takes over the shared_ptr, so the data is
    // held until the digest has been delivered.
    const CryptoBytes& bytes = *data;
    module_->sha512(bytes.data(), bytes.size(),
                    [data = std::move(data), callback = std::move(callback)](
                        std::unique_ptr<CryptoBytes> digest) { callback(std::move(digest)); });
}

void CryptoManager::signUpdate(const CryptoBytes& data, const CryptoBytes& privateKey,
                               CryptoBytesCallback callback) {
    // There are no checks here: the module receives the data and the key as given and delivers the
    // result itself.
    module_->ecdsaSign(data.data(), data.size(), privateKey.data(), privateKey.size(),
                       std::move(callback));
}

void CryptoManager::runWork(std::function<void()> work, std::function<void()> done) {
    // Both functions are passed to the module unchanged.
    module_->runWork(std::move(work), std::move(done));
}

void CryptoManager::verifyUpdate(const CryptoBytes& data, const CryptoBytes& signature,
                                 CryptoResultCallback callback) {
    constexpr const char* kWhere = "velmora::CryptoManager::verifyUpdate";
    // A signature of any other length fails before the verification key is read.
    if (signature.size() != kUpdateSignatureLength) {
        logAt(kWhere, spdlog::level::err, "Invalid update signature length: {}", signature.size());
        return callback(false);
    }
    // The key is held in a shared_ptr that the callback captures, so its bytes outlive this call
    // until the verdict arrives.
    auto key = std::make_shared<const CryptoBytes>(updateVerificationKey());
    // An empty key fails verification at once, without calling the module.
    if (key->empty())
        return callback(false);  // logged where the key is read
    module_->ecdsaVerify(data.data(), data.size(), key->data(), key->size(), signature.data(),
                         signature.size(),
                         [key, callback = std::move(callback)](bool valid) { callback(valid); });
}

}  // namespace velmora
