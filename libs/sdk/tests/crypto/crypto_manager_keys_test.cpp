/*
 * Checks CryptoManager's key handling: scheme number validation, random key generation, node-key
 * derivation and wrapping, RSA-3072 node-key encryption, password-based key derivation, protection
 * of the RSA private key, and session decryption. Outside oracles confirm the formats: python's
 * cryptography package for RFC 3394 key wrap, AES-GCM and RSA-OAEP, hashlib for PBKDF2, and
 * openssl for the DER keys. SetUpTestSuite generates one RSA pair and keeps it in static pointers
 * that every test reads and TearDownTestSuite frees. A refusal is checked as a null result, or an
 * empty string for decryptSession, together with the level, text and function of its log line.
 */
#include <gtest/gtest.h>

#include "crypto_test_support.h"
#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::warn;
using test::hexOf;

// A fixed 32-byte node key; kKek is a second 32-byte key used both as the wrapping key and as the
// filesystem key in derivation.
const CryptoBytes kNodeKey =
    test::bytesFromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const CryptoBytes kKek =
    test::bytesFromHex("f0e0d0c0b0a090807060504030201000f1e1d1c1b1a191817161514131211101");

class CryptoManagerKeys : public test::CryptoManagerTest {
protected:
    // One RSA-3072 pair for the whole suite: generating one takes a while.
    static void SetUpTestSuite() {
        // The log is captured here because the key pair is generated only once. Whether both
        // progress lines appeared is kept in generationLogged_ and asserted later by
        // GeneratedRsaKeysAreDerForOpenssl.
        test::InlineCrypto crypto;
        CryptoManager manager(&crypto.module());
        test::LogCapture log;
        auto [publicKey, privateKey] = crypto.keyPair(
            [&](CryptoModule&, CryptoKeyPairCallback cb) { manager.generateRsaKey(cb); });
        generationLogged_ = log.contains(debug, "Generating RSA 3072 key",
                                         "velmora::CryptoManager::generateRsaKey") &&
                            log.contains(debug, "Generation of RSA 3072 key completed");
        // The pair returned above lives only in this function, so its bytes are copied into heap
        // objects that last for the whole suite.
        rsaPublic_ = new CryptoBytes(*publicKey);
        rsaPrivate_ = new CryptoBytes(*privateKey);
    }
    static void TearDownTestSuite() {
        delete rsaPublic_;
        delete rsaPrivate_;
    }
    // DER public key shared by every test; null until SetUpTestSuite runs.
    static CryptoBytes* rsaPublic_;
    // DER private key, protected and used for decryption in several tests.
    static CryptoBytes* rsaPrivate_;
    // True when the one-time generation logged both its start and completion lines.
    static bool generationLogged_;

    // deriveUserKeys or deriveSecretKeys.
    std::pair<std::unique_ptr<CryptoBytes>, std::unique_ptr<CryptoBytes>> derive(
        bool user, const char* who, const char* password) {
        // The user flag selects between the two derivations so the password tests can run both
        // through the same cases.
        return pairOf([&](CryptoKeyPairCallback cb) {
            if (user)
                manager_.deriveUserKeys(who, password, cb);
            else
                manager_.deriveSecretKeys(who, password, cb);
        });
    }
};
CryptoBytes* CryptoManagerKeys::rsaPublic_ = nullptr;
CryptoBytes* CryptoManagerKeys::rsaPrivate_ = nullptr;
bool CryptoManagerKeys::generationLogged_ = false;

TEST_F(CryptoManagerKeys, SchemeNumbersFromTwoOnAreInvalid) {
    // Scheme numbers 0 and 1 are valid; 2, 255 and the largest uint32 must all be refused.
    for (std::uint32_t scheme : {2u, 255u, 0xffffffffu}) {
        test::LogCapture log;
        // generateNodeKey returns its key directly instead of through a callback, so it is checked
        // outside the list below.
        EXPECT_EQ(manager_.generateNodeKey(scheme), nullptr);
        EXPECT_TRUE(log.contains(err, "Invalid scheme: " + std::to_string(scheme),
                                 "velmora::CryptoManager::generateNodeKey"));
        const std::string line = "Invalid scheme: " + std::to_string(scheme);
        const std::uint8_t data[1] = {0};
        // Every callback-based operation that takes a scheme number must refuse the bad one with
        // the same error line.
        const std::function<void(CryptoBytesCallback)> operations[] = {
            [&](CryptoBytesCallback cb) { manager_.deriveNodeKey(scheme, nullptr, &kNodeKey, cb); },
            [&](CryptoBytesCallback cb) { manager_.encryptNodeKey(scheme, &kNodeKey, &kKek, cb); },
            [&](CryptoBytesCallback cb) { manager_.decryptNodeKey(scheme, &kNodeKey, &kKek, cb); },
            [&](CryptoBytesCallback cb) {
                manager_.encryptData(scheme, data, 1, 0, &kNodeKey, cb);
            },
            [&](CryptoBytesCallback cb) {
                manager_.decryptData(scheme, data, 1, 0, &kNodeKey, cb);
            },
            [&](CryptoBytesCallback cb) {
                manager_.encryptMetadata(scheme, data, 1, &kNodeKey, cb);
            },
            [&](CryptoBytesCallback cb) {
                manager_.decryptMetadata(scheme, data, 1, &kNodeKey, cb);
            },
            [&](CryptoBytesCallback cb) {
                manager_.hashFingerprint(scheme, &kNodeKey, &kNodeKey, cb);
            }};
        for (const auto& operation : operations) {
            // Clearing the log ensures the matched line comes from this operation and not from an
            // earlier one.
            log.clear();
            EXPECT_EQ(bytesOf(operation), nullptr);
            EXPECT_TRUE(log.contains(err, line));
        }
    }
}

TEST_F(CryptoManagerKeys, GeneratedKeysAreFreshRandom32Bytes) {
    auto a = manager_.generateKey();
    auto b = manager_.generateNodeKey(0);
    auto c = manager_.generateNodeKey(1);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(b->size(), 32u);
    EXPECT_EQ(c->size(), 32u);
    // Different values show the keys are freshly drawn instead of being fixed or reused.
    EXPECT_NE(*a, *b);
    EXPECT_NE(*b, *c);
}

TEST_F(CryptoManagerKeys, DeriveNodeKeyMixesTheFilesystemKeyOnlyInScheme0) {
    const CryptoBytes shortFilesystemKey(16, 0xff);
    // The scheme 0 expectation with a full-length filesystem key is a byte-wise XOR of the two
    // keys.
    CryptoBytes xored(32);
    for (int i = 0; i < 32; ++i)
        xored[i] = kNodeKey[i] ^ kKek[i];
    const CryptoBytes shortXor(xored.begin(), xored.begin() + 16);
    // With a 16-byte filesystem key, scheme 0 gives 16 bytes: the first 16 node-key bytes XOR
    // 0xff. The result takes the shorter length.
    CryptoBytes shortExpected(16);
    for (int i = 0; i < 16; ++i)
        shortExpected[i] = kNodeKey[i] ^ 0xff;

    // Scheme 1 returns the node key unchanged even when a filesystem key is given, yet it still
    // logs the "with filesystem key" line.
    const struct {
        std::uint32_t scheme;
        const CryptoBytes* filesystemKey;
        CryptoBytes expected;
        const char* line;
    } cases[] = {{0, &kKek, xored, "Deriving key with filesystem key"},
                 {0, &shortFilesystemKey, shortExpected, "Deriving key with filesystem key"},
                 {0, nullptr, kNodeKey, "Deriving key without filesystem key"},
                 {1, &kKek, kNodeKey, "Deriving key with filesystem key"},
                 {1, nullptr, kNodeKey, "Deriving key without filesystem key"}};
    for (const auto& c : cases) {
        test::LogCapture log;
        auto key = bytesOf([&](CryptoBytesCallback cb) {
            manager_.deriveNodeKey(c.scheme, c.filesystemKey, &kNodeKey, cb);
        });
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(*key, c.expected) << c.scheme;
        EXPECT_TRUE(log.contains(debug, c.line, "velmora::CryptoManager::deriveNodeKey"));
    }
    test::LogCapture log;
    // A null node key gives null with a warning, whatever the filesystem key.
    EXPECT_EQ(
        bytesOf([&](CryptoBytesCallback cb) { manager_.deriveNodeKey(0, &kKek, nullptr, cb); }),
        nullptr);
    EXPECT_TRUE(log.contains(warn, "Invalid key"));
}

// Scheme 0 wraps exactly as RFC 3394 does (python cryptography's keywrap as the oracle).
TEST_F(CryptoManagerKeys, Scheme0WrapsNodeKeysPerRfc3394) {
    test::LogCapture log;
    auto wrapped =
        bytesOf([&](CryptoBytesCallback cb) { manager_.encryptKey(&kNodeKey, &kKek, cb); });
    ASSERT_NE(wrapped, nullptr);
    // 40 = the 32-byte key plus the 8-byte integrity block that RFC 3394 adds.
    EXPECT_EQ(wrapped->size(), 40u);
    EXPECT_TRUE(log.contains(debug, "Encrypting key with scheme 0"));
    // aes_key_wrap takes the wrapping key first and the key to wrap second, which matches the
    // argument order given.
    EXPECT_EQ(hexOf(wrapped),
              test::python("import sys\n"
                           "from cryptography.hazmat.primitives.keywrap import aes_key_wrap\n"
                           "print(aes_key_wrap(bytes.fromhex(sys.argv[1]),"
                           " bytes.fromhex(sys.argv[2])).hex())\n",
                           {hexOf(kKek), hexOf(kNodeKey)}));

    auto unwrapped =
        bytesOf([&](CryptoBytesCallback cb) { manager_.decryptKey(wrapped.get(), &kKek, cb); });
    EXPECT_EQ(hexOf(unwrapped), hexOf(kNodeKey));
    EXPECT_TRUE(log.contains(debug, "Decrypting key with scheme 0"));

    CryptoBytes altered = *wrapped;
    // Flipping one bit of the wrapped key breaks the RFC 3394 integrity check, so unwrapping gives
    // null.
    altered[17] ^= 1;
    EXPECT_EQ(bytesOf([&](CryptoBytesCallback cb) { manager_.decryptKey(&altered, &kKek, cb); }),
              nullptr);
}

TEST_F(CryptoManagerKeys, NodeKeyChecksLogAndGiveNull) {
    // Filler buffers of fixed sizes: 40 bytes is the wrapped size of a 32-byte key, and 32 bytes
    // is not.
    const CryptoBytes shortKey(16, 1), wrapped32(32, 1), wrapped40(40, 1);
    // CryptoManager refuses null keys with a warning. Size problems reach the scheme classes,
    // which log errors under DefaultCryptoScheme for scheme 0 and DefaultAsymmetricCryptoScheme
    // for scheme 1.
    const struct {
        const char* name;
        std::function<void(CryptoBytesCallback)> operation;
        spdlog::level::level_enum level;
        const char* line;
        const char* function;
    } cases[] = {
        {"encrypt without key", [&](auto cb) { manager_.encryptNodeKey(0, nullptr, &kKek, cb); },
         warn, "Invalid key", "velmora::CryptoManager::encryptNodeKey"},
        {"encrypt without protecting key",
         [&](auto cb) { manager_.encryptNodeKey(0, &kNodeKey, nullptr, cb); }, warn,
         "Invalid cipherkey", "velmora::CryptoManager::encryptNodeKey"},
        {"decrypt without key", [&](auto cb) { manager_.decryptNodeKey(1, nullptr, &kKek, cb); },
         warn, "Invalid key", "velmora::CryptoManager::decryptNodeKey"},
        {"decrypt without protecting key",
         [&](auto cb) { manager_.decryptNodeKey(0, &wrapped40, nullptr, cb); }, warn,
         "Invalid cipherkey", "velmora::CryptoManager::decryptNodeKey"},
        {"wrap a short key", [&](auto cb) { manager_.encryptNodeKey(0, &shortKey, &kKek, cb); },
         err, "Invalid key", "velmora::DefaultCryptoScheme::encryptKey"},
        {"wrap under a short key",
         [&](auto cb) { manager_.encryptNodeKey(0, &kNodeKey, &shortKey, cb); }, err,
         "Invalid encryption key", "velmora::DefaultCryptoScheme::encryptKey"},
        {"unwrap 32 bytes", [&](auto cb) { manager_.decryptNodeKey(0, &wrapped32, &kKek, cb); },
         err, "Invalid encrypted key", "velmora::DefaultCryptoScheme::decryptKey"},
        {"unwrap under a short key",
         [&](auto cb) { manager_.decryptNodeKey(0, &wrapped40, &shortKey, cb); }, err,
         "Invalid encryption key", "velmora::DefaultCryptoScheme::decryptKey"},
        {"RSA-encrypt a short key",
         [&](auto cb) { manager_.encryptNodeKey(1, &shortKey, rsaPublic_, cb); }, err,
         "Invalid key", "velmora::DefaultAsymmetricCryptoScheme::encryptKey"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EXPECT_EQ(bytesOf(c.operation), nullptr);
        EXPECT_TRUE(log.contains(c.level, c.line, c.function));
    }
}

TEST_F(CryptoManagerKeys, Scheme1EncryptsNodeKeysWithRsa) {
    auto encrypted = bytesOf(
        [&](CryptoBytesCallback cb) { manager_.encryptNodeKey(1, &kNodeKey, rsaPublic_, cb); });
    ASSERT_NE(encrypted, nullptr);
    // 384 bytes = 3072 / 8, the size of the RSA-3072 modulus.
    EXPECT_EQ(encrypted->size(), 384u);
    auto decrypted = bytesOf([&](CryptoBytesCallback cb) {
        manager_.decryptNodeKey(1, encrypted.get(), rsaPrivate_, cb);
    });
    EXPECT_EQ(hexOf(decrypted), hexOf(kNodeKey));

    // A failed decryption is null, never an empty key.
    CryptoBytes altered = *encrypted;
    altered[100] ^= 1;
    const CryptoBytes truncated(encrypted->begin(), encrypted->begin() + 100);
    // A flipped bit, a 100-byte prefix and a 32-byte non-RSA input must each give null.
    const CryptoBytes* failures[] = {&altered, &truncated, &kNodeKey};
    for (const CryptoBytes* bad : failures)
        EXPECT_EQ(bytesOf([&](CryptoBytesCallback cb) {
                      manager_.decryptNodeKey(1, bad, rsaPrivate_, cb);
                  }),
                  nullptr);
    // Decrypting with a private key that is not an RSA key also gives null.
    EXPECT_EQ(bytesOf([&](CryptoBytesCallback cb) {
                  manager_.decryptNodeKey(1, encrypted.get(), &kNodeKey, cb);
              }),
              nullptr);
}

// PBKDF2-HMAC-SHA-512 with python's hashlib as the oracle: the salt is the e-mail with A to Z
// lowered (nothing else) followed by the label.
TEST_F(CryptoManagerKeys, PasswordKeysMatchHashlib) {
    // Builds the salt by adding 32 to bytes 65..90 (A to Z) only, then appending the label, and
    // runs 150000 iterations. The whole 64-byte SHA-512 output is printed as hex.
    const std::string script =
        "import hashlib,sys\n"
        "salt=bytes(c+32 if 65<=c<=90 else c for c in sys.argv[2].encode())+sys.argv[3].encode()\n"
        "print(hashlib.pbkdf2_hmac('sha512',sys.argv[1].encode(),salt,150000).hex())\n";
    const struct {
        bool user;
        const char* who;
        const char* password;
        const char* label;
    } cases[] = {{true, "Alice.Smith@Example.COM", "correct horse", " ___QWMZTKA___ "},
                 {true, "", "", " ___QWMZTKA___ "},
                 {true, "\xc3\x84rger@x.de", "p\xc3\xa4ss", " ___QWMZTKA___ "},
                 {false, "My Secret Folder", "correct horse", " ___QWMZTKA_PLUDOF___ "}};
    // Cases cover mixed case, empty texts, non-ASCII bytes that stay unchanged because only A to Z
    // are lowered, and a secret-key label.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        test::LogCapture log;
        auto [first, second] = derive(c.user, c.who, c.password);
        ASSERT_TRUE(first && second);
        // The two keys' hex, concatenated, must equal the 64-byte PBKDF2 output, so the first key
        // is its start.
        EXPECT_EQ(hexOf(first) + hexOf(second), test::python(script, {c.password, c.who, c.label}));
        const char* function = c.user ? "velmora::CryptoManager::deriveUserKeys"
                                      : "velmora::CryptoManager::deriveSecretKeys";
        EXPECT_TRUE(
            log.contains(debug, c.user ? "Deriving user keys" : "Deriving secret keys", function));
        EXPECT_TRUE(log.contains(
            debug,
            c.user ? "Derivation of user keys completed" : "Derivation of secret keys completed",
            function));
    }
}

TEST_F(CryptoManagerKeys, PasswordKeysIgnoreTheCaseOfTheEmailAndDifferFromSecretKeys) {
    auto keys = [&](bool user, const char* who) {
        auto [first, second] = derive(user, who, "password");
        return hexOf(first) + hexOf(second);
    };
    // Only the e-mail's case differs, so both derivations use the same salt.
    EXPECT_EQ(keys(true, "Bob@Example.com"), keys(true, "bob@example.COM"));
    // The same text under the secret-key label gives different keys.
    EXPECT_NE(keys(false, "bob@example.com"), keys(true, "bob@example.com"));
}

// User keys name their first text an email and secret keys a name; a null value for either text,
// or for the password, gives a null pair and a warning.
TEST_F(CryptoManagerKeys, PasswordKeysNeedEveryText) {
    const struct {
        bool user;
        const char* who;
        const char* password;
        const char* line;
    } cases[] = {{true, nullptr, "p", "Invalid email"},
                 {true, "a@b", nullptr, "Invalid password"},
                 {false, nullptr, "p", "Invalid name"},
                 {false, "n", nullptr, "Invalid password"}};
    for (const auto& c : cases) {
        test::LogCapture log;
        auto [first, second] = derive(c.user, c.who, c.password);
        EXPECT_EQ(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_TRUE(log.contains(warn, c.line)) << c.line;
    }
}

// The protected private key opens with python's AESGCM (nonce first, tag last) and gives a DER
// key that openssl accepts; every call uses a fresh nonce.
TEST_F(CryptoManagerKeys, ProtectedRsaKeyOpensWithAesGcmAndOpenssl) {
    auto protectedKey = bytesOf(
        [&](CryptoBytesCallback cb) { manager_.encryptRsaKey(rsaPrivate_, &kNodeKey, cb); });
    ASSERT_NE(protectedKey, nullptr);
    // +28 = 12-byte nonce in front + 16-byte GCM tag behind.
    EXPECT_EQ(protectedKey->size(), rsaPrivate_->size() + 28);
    auto again = bytesOf(
        [&](CryptoBytesCallback cb) { manager_.encryptRsaKey(rsaPrivate_, &kNodeKey, cb); });
    // The leading 12 bytes are the nonce, which must differ between two calls with the same input.
    EXPECT_NE(CryptoBytes(protectedKey->begin(), protectedKey->begin() + 12),
              CryptoBytes(again->begin(), again->begin() + 12));

    test::TempFolder folder;
    // Python writes the decrypted DER key to a file and prints ok. If decryption fails, the
    // exception stops the script before ok is printed.
    const std::string opened = test::python(
        "import sys\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "b=bytes.fromhex(sys.argv[2])\n"
        "open(sys.argv[3],'wb').write(AESGCM(bytes.fromhex(sys.argv[1])).decrypt(b[:12],b[12:],"
        "None))\n"
        "print('ok')\n",
        {hexOf(kNodeKey), hexOf(*protectedKey), folder.file("private.der")});
    EXPECT_EQ(opened, "ok");
    // openssl must parse the file as a DER private key and report 3072 bits.
    EXPECT_NE(test::commandOutput("openssl pkey -inform DER -in '" + folder.file("private.der") +
                                  "' -noout -text 2>/dev/null")
                  .find("Private-Key: (3072 bit"),
              std::string::npos);

    auto recovered = bytesOf(
        [&](CryptoBytesCallback cb) { manager_.decryptRsaKey(protectedKey.get(), &kNodeKey, cb); });
    EXPECT_EQ(hexOf(recovered), hexOf(*rsaPrivate_));
    CryptoBytes altered = *protectedKey;
    // The last byte belongs to the GCM tag, so authentication fails and the result is null.
    altered.back() ^= 1;
    EXPECT_EQ(
        bytesOf([&](CryptoBytesCallback cb) { manager_.decryptRsaKey(&altered, &kNodeKey, cb); }),
        nullptr);
}

TEST_F(CryptoManagerKeys, RsaKeyProtectionChecksItsInputs) {
    const CryptoBytes empty, twelve(12, 1), thirteen(13, 1), shortKey(16, 1);
    const struct {
        const char* name;
        std::function<void(CryptoBytesCallback)> operation;
        const char* line;  // nullptr: reaches GCM, which rejects it silently
    } cases[] = {
        {"no private key", [&](auto cb) { manager_.encryptRsaKey(nullptr, &kNodeKey, cb); },
         "Invalid key"},
        {"empty private key", [&](auto cb) { manager_.encryptRsaKey(&empty, &kNodeKey, cb); },
         "Invalid key"},
        {"short key", [&](auto cb) { manager_.encryptRsaKey(rsaPrivate_, &shortKey, cb); },
         "Invalid encryption key"},
        {"no key", [&](auto cb) { manager_.encryptRsaKey(rsaPrivate_, nullptr, cb); },
         "Invalid encryption key"},
        {"12 bytes", [&](auto cb) { manager_.decryptRsaKey(&twelve, &kNodeKey, cb); },
         "Invalid key"},
        {"decrypt with a short key",
         [&](auto cb) { manager_.decryptRsaKey(&thirteen, &shortKey, cb); },
         "Invalid encryption key"},
        {"13 bytes", [&](auto cb) { manager_.decryptRsaKey(&thirteen, &kNodeKey, cb); }, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EXPECT_EQ(bytesOf(c.operation), nullptr);
        // Inputs refused by a check log exactly one error line. The 13-byte input passes the
        // 12-byte length check, fails inside GCM and logs nothing.
        EXPECT_EQ(log.count(err), c.line != nullptr ? 1u : 0u);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(err, c.line));
        }
    }
}

// A session encrypted elsewhere (python, RSA-OAEP with SHA-1) comes back as URL-safe Base64.
TEST_F(CryptoManagerKeys, DecryptSessionGivesUrlSafeText) {
    // The test expects these 16 bytes to map to Base64 characters that differ between the standard
    // and URL-safe alphabets.
    const std::string session = "fb0ff3c1d2e5a4b79681726354433221";  // bytes that need - and _
    const std::string encrypted = test::python(
        "import sys\n"
        "from cryptography.hazmat.primitives import serialization, hashes\n"
        "from cryptography.hazmat.primitives.asymmetric import padding\n"
        "k=serialization.load_der_public_key(bytes.fromhex(sys.argv[1]))\n"
        "print(k.encrypt(bytes.fromhex(sys.argv[2]),padding.OAEP(padding.MGF1(hashes.SHA1()),"
        "hashes.SHA1(),None)).hex())\n",
        {hexOf(*rsaPublic_), session});
    const CryptoBytes ciphertext = test::bytesFromHex(encrypted);
    // An RSA-3072 ciphertext is always 384 bytes.
    ASSERT_EQ(ciphertext.size(), 384u);
    // text starts as "unset", so a callback that never runs cannot pass for an empty result, and
    // calls checks that it runs exactly once.
    auto textOf = [&](const CryptoBytes* data, const CryptoBytes* key) {
        std::string text = "unset";
        int calls = 0;
        manager_.decryptSession(data, key, [&](std::string t) {
            ++calls;
            text = std::move(t);
        });
        EXPECT_EQ(calls, 1);
        return text;
    };
    // 16 bytes need 24 Base64 characters with padding; the expected text has 22, so the padding is
    // dropped.
    EXPECT_EQ(textOf(&ciphertext, rsaPrivate_), "-w_zwdLlpLeWgXJjVEMyIQ");

    const CryptoBytes empty;
    // Missing or empty input and missing or empty keys are refused before decryption; a 32-byte
    // non-RSA key fails at decryption.
    const struct {
        const CryptoBytes* data;
        const CryptoBytes* key;
        const char* line;
    } cases[] = {{nullptr, rsaPrivate_, "Invalid encrypted session"},
                 {&empty, rsaPrivate_, "Invalid encrypted session"},
                 {&ciphertext, nullptr, "Invalid RSA private key"},
                 {&ciphertext, &empty, "Invalid RSA private key"},
                 {&ciphertext, &kNodeKey, "Unable to decrypt session"}};
    for (const auto& c : cases) {
        test::LogCapture log;
        // Every failure still calls back exactly once, with an empty string.
        EXPECT_EQ(textOf(c.data, c.key), "");
        EXPECT_TRUE(log.contains(err, c.line, "velmora::CryptoManager::decryptSession")) << c.line;
    }
}

TEST_F(CryptoManagerKeys, GeneratedRsaKeysAreDerForOpenssl) {
    // Generation ran in SetUpTestSuite; only its logged outcome is checked here.
    EXPECT_TRUE(generationLogged_);
    test::TempFolder folder;
    test::writeBytes(folder.file("public.der"), *rsaPublic_);
    // openssl must read the bytes as a DER public key of 3072 bits.
    EXPECT_NE(test::commandOutput("openssl pkey -pubin -inform DER -in '" +
                                  folder.file("public.der") + "' -noout -text 2>/dev/null")
                  .find("Public-Key: (3072 bit)"),
              std::string::npos);
}

}  // namespace
}  // namespace velmora
