/*
 * Tests the Crypto++ ECDSA primitives for P-384 and P-521 against published SigVer vectors,
 * openssl and python3-cryptography. The fixture picks an asynchronous EcdsaCrypto member by member
 * pointer and runs it through InlineCrypto, which delivers before returning, so generate, sign and
 * verify simply hand back the delivered key pair, signature or verdict. Public keys are DER, and
 * signatures are raw r followed by s, which pythonVerifies re-encodes for python. Keys are written
 * to the temporary folder so that openssl can inspect them.
 */
#include "crypto/cryptopp_ecdsa_crypto.h"

#include <gtest/gtest.h>

#include <sstream>

#include "crypto_test_support.h"
#include "inline_crypto.h"
#include "support/command_output.h"
#include "support/temp_folder.h"
#include "support/file_bytes.h"
#include "support/hex.h"

namespace velmora {
namespace {

using test::commandOutput;
using test::bytesFromHex;
using test::hexOf;
using test::writeBytes;
using Bytes = std::vector<uint8_t>;

class EcdsaTest : public ::testing::Test {
protected:
    using VerifyOp = void (EcdsaCrypto::*)(CryptoModule&, const uint8_t*, size_t, const uint8_t*,
                                           size_t, const uint8_t*, size_t, CryptoResultCallback);
    using SignOp = void (EcdsaCrypto::*)(CryptoModule&, const uint8_t*, size_t, const uint8_t*,
                                         size_t, CryptoBytesCallback);
    using GenerateOp = void (EcdsaCrypto::*)(CryptoModule&, CryptoKeyPairCallback);

    // Both halves are expected; a missing one becomes an empty vector, so the calling test keeps
    // running and fails on its later checks instead of dereferencing null.
    std::pair<Bytes, Bytes> generate(GenerateOp op) {
        auto pair = crypto_.keyPair([&](CryptoModule& m, CryptoKeyPairCallback cb) {
            (ecdsa_.*op)(m, std::move(cb));
        });
        EXPECT_TRUE(pair.first && pair.second);
        return {pair.first ? *pair.first : Bytes{}, pair.second ? *pair.second : Bytes{}};
    }
    // Null when the operation delivers no signature, which the malformed-key checks compare
    // against nullptr.
    std::unique_ptr<CryptoBytes> sign(SignOp op, const Bytes& message, const Bytes& key) {
        return crypto_.bytes([&](CryptoModule& m, CryptoBytesCallback cb) {
            (ecdsa_.*op)(m, message.data(), message.size(), key.data(), key.size(), std::move(cb));
        });
    }
    // The delivered verdict; InlineCrypto also yields false if the callback never runs, and it
    // flags that case separately.
    bool verify(VerifyOp op, const Bytes& message, const Bytes& key, const Bytes& signature) {
        return crypto_.result([&](CryptoModule& m, CryptoResultCallback cb) {
            (ecdsa_.*op)(m, message.data(), message.size(), key.data(), key.size(), signature.data(),
                         signature.size(), std::move(cb));
        });
    }
    // Whether python3-cryptography accepts the P1363 signature under the DER public key.
    static bool pythonVerifies(const Bytes& message, const Bytes& key, const Bytes& signature) {
        // A P1363 signature is r and s of equal width, so the midpoint splits them: 96 bytes for
        // P-384 gives 48 for each half.
        const auto half = signature.begin() + static_cast<std::ptrdiff_t>(signature.size() / 2);
        return test::python(
                   "import sys\n"
                   "from cryptography.hazmat.primitives import hashes, serialization\n"
                   "from cryptography.hazmat.primitives.asymmetric import ec, utils\n"
                   "k = serialization.load_der_public_key(bytes.fromhex(sys.argv[1]))\n"
                   "s = utils.encode_dss_signature(int(sys.argv[2], 16), int(sys.argv[3], 16))\n"
                   "k.verify(s, bytes.fromhex(sys.argv[4]), ec.ECDSA(hashes.SHA512()))\n"
                   "print('valid')\n",
                   {hexOf(key), hexOf(Bytes(signature.begin(), half)),
                    hexOf(Bytes(half, signature.end())), hexOf(message)}) == "valid";
    }

    // A module without task managers, so every operation has finished when its helper returns.
    test::InlineCrypto crypto_;
    CryptoppEcdsaCrypto ecdsa_;
    // Holds the DER files that the openssl commands read.
    test::TempFolder folder_;
};

// FIPS 186-3 SigVer vectors for both curves with SHA-512 (python3-cryptography encodes the
// published points as SubjectPublicKeyInfo).
TEST_F(EcdsaTest, Fips186_3SigVerVectors) {
    // Each curve name is passed to vectors.py and paired with the verify member its vectors
    // exercise.
    const std::pair<const char*, VerifyOp> curves[] = {{"P-384", &EcdsaCrypto::ecdsa384Verify},
                                                       {"P-521", &EcdsaCrypto::ecdsa521Verify}};
    for (const auto& [curve, op] : curves) {
        std::istringstream lines(commandOutput(
            std::string("python3 " VELMORA_TEST_SOURCE_DIR "/libs/sdk/tests/crypto/vectors.py sigver ") + curve));
        std::string kind, key, message, signature, result;
        int cases = 0;
        // Each output line has five tokens; the first, the kind, is not checked, and a result of
        // "P" means the vector must verify.
        while (lines >> kind >> key >> message >> signature >> result) {
            EXPECT_EQ(verify(op, bytesFromHex(message), bytesFromHex(key), bytesFromHex(signature)), result == "P")
                << curve << " case " << cases;
            ++cases;
        }
        // Guards against the script printing too few lines, which would otherwise pass vacuously.
        EXPECT_EQ(cases, 15) << curve;
    }
}

TEST_F(EcdsaTest, P384KeysSignaturesAndOpenssl) {
    const auto [publicKey, privateKey] = generate(&EcdsaCrypto::ecdsa384GenerateKeys);
    // The fixed size of a P-384 public key in this DER form with an uncompressed point.
    EXPECT_EQ(publicKey.size(), 120u);
    writeBytes(folder_.file("pub.der"), publicKey);
    writeBytes(folder_.file("key.der"), privateKey);
    const std::string pub =
        commandOutput("openssl pkey -pubin -inform DER -in " + folder_.file("pub.der") + " -noout -text");
    EXPECT_NE(pub.find("ASN1 OID: secp384r1"), std::string::npos) << pub;
    // The named curve 1.3.132.0.34 is the algorithm's parameter.
    EXPECT_NE(hexOf(publicKey).find("06052b81040022"), std::string::npos);
    const std::string key =
        commandOutput("openssl pkey -inform DER -in " + folder_.file("key.der") + " -noout -text");
    EXPECT_NE(key.find("Private-Key: (384 bit)"), std::string::npos) << key;

    const Bytes message = bytesFromHex("48656c6c6f2c2075706461746521");
    auto first = sign(&EcdsaCrypto::ecdsa384Sign, message, privateKey);
    auto second = sign(&EcdsaCrypto::ecdsa384Sign, message, privateKey);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 96u);
    // Two signatures of one message under one key differ, so signing draws a fresh nonce on each
    // call.
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(verify(&EcdsaCrypto::ecdsa384Verify, message, publicKey, *first));
    EXPECT_TRUE(verify(&EcdsaCrypto::ecdsa384Verify, message, publicKey, *second));
    // An independent implementation must accept the same signature, which confirms the byte order
    // and the split into r and s.
    EXPECT_TRUE(pythonVerifies(message, publicKey, *first));

    Bytes otherMessage = message;
    // Flipping the lowest bit of the first message byte changes the digest.
    otherMessage[0] ^= 1;
    EXPECT_FALSE(verify(&EcdsaCrypto::ecdsa384Verify, otherMessage, publicKey, *first));
    Bytes otherSignature = *first;
    // Byte 50 lies in the s half (bytes 48 to 95), so this damages s while r stays intact.
    otherSignature[50] ^= 1;
    EXPECT_FALSE(verify(&EcdsaCrypto::ecdsa384Verify, message, publicKey, otherSignature));
}

// P-521 signatures have a fixed width of 132 bytes, 66 for each of r and s, since 521 bits round
// up to 66 bytes; the 1000-byte message spans several SHA-512 blocks.
TEST_F(EcdsaTest, P521KeysAndSignatures) {
    const auto [publicKey, privateKey] = generate(&EcdsaCrypto::ecdsa521GenerateKeys);
    EXPECT_NE(hexOf(publicKey).find("06052b81040023"), std::string::npos);
    const Bytes message(1000, 0x5C);
    auto signature = sign(&EcdsaCrypto::ecdsa521Sign, message, privateKey);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 132u);
    EXPECT_TRUE(verify(&EcdsaCrypto::ecdsa521Verify, message, publicKey, *signature));
    EXPECT_TRUE(pythonVerifies(message, publicKey, *signature));
}

// Signatures and keys arrive from outside: no input may throw, every bad one is false or null.
TEST_F(EcdsaTest, MalformedInputIsFalseOrNull) {
    const auto [publicKey, privateKey] = generate(&EcdsaCrypto::ecdsa384GenerateKeys);
    const Bytes message(10, 1);
    auto signature = sign(&EcdsaCrypto::ecdsa384Sign, message, privateKey);
    ASSERT_TRUE(signature);
    Bytes longer = *signature;
    longer.push_back(0);
    // Empty, one byte short (95), one byte long (97), the P-521 width (132), and two correctly
    // sized blobs whose r and s are all zero or all ones.
    for (const Bytes& bad : {Bytes{}, Bytes(signature->begin(), signature->end() - 1), longer,
                             Bytes(132, 0), Bytes(96, 0), Bytes(96, 0xFF)}) {
        EXPECT_FALSE(verify(&EcdsaCrypto::ecdsa384Verify, message, publicKey, bad)) << bad.size();
    }
    // An empty key, a key of the right length filled with one repeated byte, and the private key
    // offered as a public key.
    for (const Bytes& badKey : {Bytes{}, Bytes(120, 0x30), privateKey}) {
        EXPECT_FALSE(verify(&EcdsaCrypto::ecdsa384Verify, message, badKey, *signature));
        // The signing check swaps the roles, so the private-key case signs with the public key.
        EXPECT_EQ(sign(&EcdsaCrypto::ecdsa384Sign, message, badKey == privateKey ? publicKey : badKey),
                  nullptr);
    }
    // A 50-byte value is also refused as a P-521 private key.
    EXPECT_EQ(sign(&EcdsaCrypto::ecdsa521Sign, message, Bytes(50, 0x02)), nullptr);
}

}  // namespace
}  // namespace velmora
