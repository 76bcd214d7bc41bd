/*
 * Tests CryptoManager's fingerprint hashing, update-file digest and update signatures against
 * outside references: Python's hashlib, an openssl shell pipeline and Python's cryptography
 * package. Each call goes through the fixture's bytesOf or resultOf helpers, which hand back the
 * callback's value, and a null result stands for failure. Failure cases also check the captured
 * log for the expected level, message and reporting function. The signature fixture saves the
 * global deployment settings in SetUp, sets its own public key as the update key, and restores the
 * saved copy in TearDown, so the key is only in place for one test.
 */
#include <gtest/gtest.h>

#include "config/deployment_settings.h"
#include "crypto/cryptopp_base64.h"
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

// 32-byte key (64 hex digits) shared by the fingerprint tests; only its use on both sides matters,
// since the same bytes go to the Python reference and to hashFingerprint.
const CryptoBytes kFingerprintKey =
    test::bytesFromHex("8f1c2d3e4a5b6c7d8e9fa0b1c2d3e4f5061728394a5b6c7d8e9f0a1b2c3d4e5f");

class CryptoManagerFingerprint : public test::CryptoManagerTest {};

TEST_F(CryptoManagerFingerprint, IsKeyedBlake2bOf20Bytes) {
    const CryptoBytes fingerprint = test::bytesOfText("a content fingerprint");
    // The Python reference computes keyed BLAKE2b with a 20-byte digest; both inputs are passed as
    // hex arguments so the script sees exactly the bytes the manager gets.
    const std::string expected = test::python(
        "import hashlib,sys\n"
        "print(hashlib.blake2b(bytes.fromhex(sys.argv[1]),digest_size=20,"
        "key=bytes.fromhex(sys.argv[2])).hexdigest())\n",
        {hexOf(fingerprint), hexOf(kFingerprintKey)});
    // A 20-byte digest prints as 40 hex characters, so any other size means the script failed or
    // printed something else.
    ASSERT_EQ(expected.size(), 40u);
    // Schemes 0 and 1 must both give the reference hash, so here the result does not depend on the
    // scheme number.
    for (std::uint32_t scheme : {0u, 1u}) {
        test::LogCapture log;
        auto hashed = bytesOf([&](CryptoBytesCallback cb) {
            manager_.hashFingerprint(scheme, &fingerprint, &kFingerprintKey, cb);
        });
        EXPECT_EQ(hexOf(hashed), expected) << scheme;
        // A fresh LogCapture per scheme keeps one iteration's debug line from satisfying the
        // other's check.
        EXPECT_TRUE(log.contains(debug, "Hashing fingerprint"));
    }
}

TEST_F(CryptoManagerFingerprint, MissingOrInvalidInputsGiveNull) {
    const CryptoBytes fingerprint(16, 3), empty, shortKey(16, 1);
    // Each row pairs a defective input with the log level, message and function it must produce;
    // the 16-byte key passes the manager's checks and is refused inside DefaultCryptoScheme, as
    // its function name shows.
    const struct {
        const CryptoBytes* fingerprint;
        const CryptoBytes* key;
        spdlog::level::level_enum level;
        const char* line;
        const char* function;
    } cases[] = {
        {nullptr, &kFingerprintKey, debug, "No fingerprint",
         "velmora::CryptoManager::hashFingerprint"},
        {&empty, &kFingerprintKey, err, "Invalid fingerprint",
         "velmora::CryptoManager::hashFingerprint"},
        {&fingerprint, nullptr, warn, "Invalid key", "velmora::CryptoManager::hashFingerprint"},
        {&fingerprint, &empty, debug, "No fingerprint key",
         "velmora::CryptoManager::hashFingerprint"},
        {&fingerprint, &shortKey, warn, "Invalid key",
         "velmora::DefaultCryptoScheme::hashFingerprint"}};
    // All rows use scheme 0 and each must end in a null result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test::LogCapture log;
        EXPECT_EQ(bytesOf([&](CryptoBytesCallback cb) {
                      manager_.hashFingerprint(0, c.fingerprint, c.key, cb);
                  }),
                  nullptr);
        EXPECT_TRUE(log.contains(c.level, c.line, c.function));
    }
}

// The update hash text, as the installer compares it, equals
// `openssl dgst -sha512 -binary | basenc -w0 --base64url | tr -d =`.
using CryptoManagerUpdateHash = test::CryptoManagerTest;

// Sizes cover empty input, a short input and one of 1000003 bytes, which is not a multiple of the
// 128-byte SHA-512 block (7812 blocks and 67 bytes over).
TEST_F(CryptoManagerUpdateHash, MatchesOpensslInUrlSafeBase64) {
    for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{1000003}}) {
        SCOPED_TRACE(size);
        auto data = std::make_shared<CryptoBytes>(size);
        // A byte pattern with period 253 keeps consecutive blocks different.
        for (std::size_t i = 0; i < size; ++i)
            (*data)[i] = static_cast<std::uint8_t>(i % 253);
        test::TempFolder folder;
        test::writeBytes(folder.file("file"), *data);
        // openssl emits the raw 64-byte digest, basenc turns it into unwrapped base64url and tr
        // strips the padding, giving the text the installer compares.
        const std::string expected =
            test::commandOutput("openssl dgst -sha512 -binary '" + folder.file("file") +
                                "' | basenc -w0 --base64url | tr -d =");
        auto digest = bytesOf([&](CryptoBytesCallback cb) { manager_.hashUpdateFile(data, cb); });
        ASSERT_NE(digest, nullptr);
        // 64 bytes is the SHA-512 digest size.
        ASSERT_EQ(digest->size(), 64u);
        const std::string text = CryptoppBase64().encodeUrlSafeText(digest->data(), digest->size());
        // 64 bytes are 21 groups of 3 (84 characters) plus one byte (2 characters), so the
        // unpadded text is 86 characters long.
        EXPECT_EQ(text.size(), 86u);
        EXPECT_EQ(text, expected);
    }
    test::LogCapture log;
    // Null data gives a null result and an error logged by hashUpdateFile.
    EXPECT_EQ(bytesOf([&](CryptoBytesCallback cb) { manager_.hashUpdateFile(nullptr, cb); }),
              nullptr);
    EXPECT_TRUE(log.contains(err, "Invalid data", "velmora::CryptoManager::hashUpdateFile"));
}

// Update signatures with a key pair made by openssl for the test; the public half is set as
// the deployment's update verification key.
class CryptoManagerUpdateSignature : public test::CryptoManagerTest {
protected:
    // A fresh P-384 key pair is made per test: the private half as PKCS#8 DER and the public half
    // as DER SubjectPublicKeyInfo.
    void SetUp() override {
        saved_ = deploymentSettings();
        const std::string pem = folder_.file("key.pem");
        test::commandOutput("openssl ecparam -name secp384r1 -genkey -noout -out '" + pem +
                            "' && openssl pkcs8 -topk8 -nocrypt -in '" + pem +
                            "' -outform DER -out '" + folder_.file("private.der") +
                            "' && openssl ec -in '" + pem + "' -pubout -outform DER -out '" +
                            folder_.file("public.der") + "' 2>/dev/null");
        privateKey_ = test::readBytes(folder_.file("private.der"));
        publicKey_ = test::readBytes(folder_.file("public.der"));
        // 120 bytes is the DER length of a P-384 public key: a 97-byte uncompressed point plus its
        // headers.
        ASSERT_EQ(publicKey_.size(), 120u);
        // verifyUpdate takes the public key from the settings as hex text.
        deploymentSettings().updateKey = hexOf(publicKey_);
    }
    // Restoring the saved copy also undoes tests that clear or replace the update key.
    void TearDown() override { deploymentSettings() = saved_; }

    CryptoBytes sign(const CryptoBytes& data) {
        auto signature =
            bytesOf([&](CryptoBytesCallback cb) { manager_.signUpdate(data, privateKey_, cb); });
        // A failed signing becomes empty bytes, which verify then rejects by length.
        return signature != nullptr ? *signature : CryptoBytes{};
    }
    bool verify(const CryptoBytes& data, const CryptoBytes& signature) {
        return resultOf(
            [&](CryptoResultCallback cb) { manager_.verifyUpdate(data, signature, cb); });
    }

    DeploymentSettings saved_;
    test::TempFolder folder_;
    CryptoBytes privateKey_, publicKey_;
    const CryptoBytes info_ = test::bytesOfText("update description bytes");
};

TEST_F(CryptoManagerUpdateSignature, SignedUpdatesVerifyAndAlteredOnesDoNot) {
    const CryptoBytes signature = sign(info_);
    // 96 bytes are r and s as two fixed-width 48-byte integers, the P1363 form.
    ASSERT_EQ(signature.size(), 96u);
    EXPECT_TRUE(verify(info_, signature));

    CryptoBytes data = info_;
    // Flipping one bit of the signed data must break verification.
    data[3] ^= 0x01;
    EXPECT_FALSE(verify(data, signature));
    // Positions 0, 47 and 95 hit the first and last byte of r and the last byte of s.
    for (std::size_t at : {std::size_t{0}, std::size_t{47}, std::size_t{95}}) {
        CryptoBytes altered = signature;
        altered[at] ^= 0x80;
        EXPECT_FALSE(verify(info_, altered)) << at;
    }
}

// Our P1363 signature verifies in python (as DER), and python's verifies here.
TEST_F(CryptoManagerUpdateSignature, InteroperatesWithPythonCryptography) {
    // The verify branch splits our 96-byte signature at 48 into r and s and re-encodes it as DER
    // for cryptography; the sign branch decodes cryptography's DER signature and pads r and s to
    // 48 big-endian bytes each.
    const std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives import hashes, serialization\n"
        "from cryptography.hazmat.primitives.asymmetric import ec, utils\n"
        "data=bytes.fromhex(sys.argv[2])\n"
        "if sys.argv[1]=='verify':\n"
        "    k=serialization.load_der_public_key(bytes.fromhex(sys.argv[3]))\n"
        "    s=bytes.fromhex(sys.argv[4])\n"
        "    "
        "der=utils.encode_dss_signature(int.from_bytes(s[:48],'big'),int.from_bytes(s[48:],'big'))"
        "\n"
        "    k.verify(der,data,ec.ECDSA(hashes.SHA512()))\n"
        "    print('valid')\n"
        "else:\n"
        "    k=serialization.load_der_private_key(bytes.fromhex(sys.argv[3]),None)\n"
        "    r,s=utils.decode_dss_signature(k.sign(data,ec.ECDSA(hashes.SHA512())))\n"
        "    print((r.to_bytes(48,'big')+s.to_bytes(48,'big')).hex())\n";
    EXPECT_EQ(test::python(script, {"verify", hexOf(info_), hexOf(publicKey_), hexOf(sign(info_))}),
              "valid");
    // The private key is passed as the same PKCS#8 DER bytes the manager signs with.
    const CryptoBytes foreign =
        test::bytesFromHex(test::python(script, {"sign", hexOf(info_), hexOf(privateKey_)}));
    ASSERT_EQ(foreign.size(), 96u);
    EXPECT_TRUE(verify(info_, foreign));
}

TEST_F(CryptoManagerUpdateSignature, SignaturesOfAnyOtherLengthAreFalse) {
    const CryptoBytes signature = sign(info_);
    CryptoBytes longer = signature;
    longer.push_back(0);
    CryptoBytes doubled = signature;
    doubled.insert(doubled.end(), signature.begin(), signature.end());
    // Lengths 0, 95, 1, 97 and 192 bytes; each must be refused and its own length named in the
    // error line.
    const CryptoBytes cases[] = {{},
                                 CryptoBytes(signature.begin(), signature.end() - 1),
                                 CryptoBytes(1, 0),
                                 longer,
                                 doubled};
    for (const CryptoBytes& bad : cases) {
        test::LogCapture log;
        EXPECT_FALSE(verify(info_, bad)) << bad.size();
        EXPECT_TRUE(log.contains(err,
                                 "Invalid update signature length: " + std::to_string(bad.size()),
                                 "velmora::CryptoManager::verifyUpdate"));
    }
}

TEST_F(CryptoManagerUpdateSignature, NothingVerifiesWithoutAConfiguredKey) {
    const CryptoBytes signature = sign(info_);
    // With an empty update key nothing verifies, even a signature just made with the matching
    // private key.
    deploymentSettings().updateKey.clear();
    EXPECT_FALSE(verify(info_, signature));
    // A one-byte hex value is set that does not parse as a public key.
    deploymentSettings().updateKey = "30";  // not a key
    EXPECT_FALSE(verify(info_, signature));
}

TEST_F(CryptoManagerUpdateSignature, SigningWithAKeyThatDoesNotDecodeGivesNull) {
    // Fifty bytes that are not a DER private key make signUpdate deliver null rather than a
    // signature.
    const CryptoBytes garbage(50, 7);
    EXPECT_EQ(bytesOf([&](CryptoBytesCallback cb) { manager_.signUpdate(info_, garbage, cb); }),
              nullptr);
}

}  // namespace
}  // namespace velmora
