/*
 * Checks the AES operations of CryptoppAesCrypto and CryptoppAesCryptoExtra against NIST and RFC
 * 3686 vector files, against the openssl command line, and against their own round trips. Every
 * call goes through AesTest::run, which gives the operation an inline crypto module and returns
 * what its callback delivered; a null result means the operation failed. The openssl helper writes
 * its input into a temp folder that lives as long as the fixture, then reads the cipher output
 * back as hex so it can be compared with hexOf. Edge cases cover empty input, partial blocks, bad
 * padding, counter carry and tampered GCM data.
 */
#include "crypto/cryptopp_aes_crypto.h"

#include <gtest/gtest.h>

#include "crypto/cryptopp_aes_crypto_extra.h"
#include "inline_crypto.h"
#include "support/command_output.h"
#include "support/temp_folder.h"
#include "support/file_bytes.h"
#include "support/hex.h"
#include "vector_file.h"

namespace velmora {
namespace {

using test::bytesFromHex;
using test::readVectorFile;
using test::hexOf;
using Bytes = std::vector<uint8_t>;

// A 256-bit key and two IVs shared by the edge-case tests: kIv16 is one AES block, used for CBC
// and CTR, and kIv12 is the 96-bit nonce length that GCM is tested with.
const Bytes kKey256 = bytesFromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kIv16 = bytesFromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kIv12 = bytesFromHex("cafebabefacedbaddecaf888");

// Fixture holding one instance of each AES implementation plus an inline crypto module; the
// member-pointer aliases let a single test choose among operations of the same signature by key
// size and direction.
class AesTest : public ::testing::Test {
protected:
    using Op = void (AesCrypto::*)(CryptoModule&, const uint8_t*, size_t, const uint8_t*,
                                   const uint8_t*, CryptoBytesCallback);
    using ExtraOp = void (AesCryptoExtra::*)(CryptoModule&, const uint8_t*, size_t,
                                             const uint8_t*, const uint8_t*, CryptoBytesCallback);
    using EcbOp = void (AesCryptoExtra::*)(CryptoModule&, const uint8_t*, size_t, const uint8_t*,
                                           CryptoBytesCallback);

    // The three overloads are picked by member-pointer type: padded, stream and GCM operations on
    // AesCrypto, unpadded CBC on AesCryptoExtra, and ECB, which takes no IV. The lambda captures
    // the buffers by reference, and the inline module calls back before bytes returns, so they are
    // still alive at that point.
    std::unique_ptr<CryptoBytes> run(Op op, const Bytes& data, const Bytes& iv, const Bytes& key) {
        return crypto_.bytes([&](CryptoModule& m, CryptoBytesCallback cb) {
            (aes_.*op)(m, data.data(), data.size(), iv.data(), key.data(), std::move(cb));
        });
    }
    std::unique_ptr<CryptoBytes> run(ExtraOp op, const Bytes& data, const Bytes& iv,
                                     const Bytes& key) {
        return crypto_.bytes([&](CryptoModule& m, CryptoBytesCallback cb) {
            (extra_.*op)(m, data.data(), data.size(), iv.data(), key.data(), std::move(cb));
        });
    }
    std::unique_ptr<CryptoBytes> run(EcbOp op, const Bytes& data, const Bytes& key) {
        return crypto_.bytes([&](CryptoModule& m, CryptoBytesCallback cb) {
            (extra_.*op)(m, data.data(), data.size(), key.data(), std::move(cb));
        });
    }

    // `openssl enc` of `data` with the given cipher, key and IV, as hex.
    std::string openssl(const std::string& cipher, const Bytes& data, const Bytes& key,
                        const Bytes& iv) {
        // The input goes to a file in the fixture's temp folder. od -v prints every byte instead
        // of folding repeated lines into '*', and tr removes spaces and newlines, leaving one
        // continuous hex string.
        const std::string input = folder_.file("input");
        test::writeBytes(input, data);
        return test::commandOutput("openssl enc -" + cipher + " -K " + hexOf(key) + " -iv " +
                                   hexOf(iv) + " -in " + input + " | od -An -tx1 -v | tr -d ' \\n'");
    }

    test::InlineCrypto crypto_;
    CryptoppAesCrypto aes_;
    CryptoppAesCryptoExtra extra_;
    test::TempFolder folder_;
};

// NIST CAVP known-answer and multi-block vectors, through the unpadded CBC and ECB operations
// in both directions, and through padded CBC encryption, whose output starts with the
// unpadded ciphertext.
TEST_F(AesTest, NistCavpCbcAndEcbVectors) {
    // Twenty files in all: two modes, five vector kinds and two key sizes, each made of ENCRYPT
    // and DECRYPT records.
    const char* kinds[] = {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"};
    for (const char* mode : {"CBC", "ECB"}) {
        for (const char* kind : kinds) {
            for (const char* bits : {"128", "256"}) {
                const std::string file = std::string("ciphers/AES/") + mode + "/" + mode + kind + bits + ".rsp";
                const bool aes128 = std::string(bits) == "128";
                const auto vectors = readVectorFile(file);
                // An empty list fails here, so a file that yields no vectors cannot let the loops
                // pass with nothing checked.
                ASSERT_FALSE(vectors.empty()) << file;
                for (const auto& v : vectors) {
                    SCOPED_TRACE(file + " " + v.text("section") + " " + v.text("count"));
                    const Bytes key = v.bytes("key");
                    const Bytes plain = v.bytes("plaintext");
                    const Bytes cipher = v.bytes("ciphertext");
                    // Encrypt records are checked from plaintext to ciphertext and the others in
                    // reverse; the expected value at the end is chosen by the same flag.
                    const bool encrypt = v.text("section") == "ENCRYPT";
                    std::unique_ptr<CryptoBytes> out;
                    if (std::string(mode) == "CBC") {
                        const Bytes iv = v.bytes("iv");
                        out = encrypt ? run(aes128 ? &AesCryptoExtra::aes128CbcNoPaddingEncrypt
                                                   : &AesCryptoExtra::aes256CbcNoPaddingEncrypt,
                                            plain, iv, key)
                                      : run(aes128 ? &AesCryptoExtra::aes128CbcNoPaddingDecrypt
                                                   : &AesCryptoExtra::aes256CbcNoPaddingDecrypt,
                                            cipher, iv, key);
                        if (encrypt) {
                            // The unpadded call accepts these plaintexts, so they are whole blocks
                            // and padding adds one full 16-byte block. CBC chains forward only, so
                            // the leading plain.size() bytes must equal the unpadded ciphertext,
                            // and the trailing padding block is not compared.
                            auto padded = run(aes128 ? &AesCrypto::aes128CbcEncrypt
                                                     : &AesCrypto::aes256CbcEncrypt,
                                              plain, iv, key);
                            ASSERT_TRUE(padded);
                            ASSERT_EQ(padded->size(), plain.size() + 16);
                            EXPECT_EQ(Bytes(padded->begin(), padded->begin() + plain.size()), cipher);
                        }
                    } else {
                        out = encrypt ? run(aes128 ? &AesCryptoExtra::aes128EcbEncrypt
                                                   : &AesCryptoExtra::aes256EcbEncrypt,
                                            plain, key)
                                      : run(aes128 ? &AesCryptoExtra::aes128EcbDecrypt
                                                   : &AesCryptoExtra::aes256EcbDecrypt,
                                            cipher, key);
                    }
                    ASSERT_TRUE(out);
                    EXPECT_EQ(*out, encrypt ? cipher : plain);
                }
            }
        }
    }
}

TEST_F(AesTest, UnpaddedModesRefuseDataOutsideWholeBlocks) {
    // 17 bytes is one byte past a block, so unpadded CBC encryption and ECB decryption must both
    // deliver null. Empty input is zero whole blocks and yields an empty result that is not null.
    const Bytes data(17, 0x42);
    EXPECT_EQ(run(&AesCryptoExtra::aes256CbcNoPaddingEncrypt, data, kIv16, kKey256), nullptr);
    EXPECT_EQ(run(&AesCryptoExtra::aes256EcbDecrypt, data, kKey256), nullptr);
    auto empty = run(&AesCryptoExtra::aes128EcbEncrypt, Bytes{}, Bytes(16, 1));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(AesTest, PaddedCbcMatchesOpensslAndRoundTrips) {
    // Sizes around the block edge. Padding always adds 1 to 16 bytes, so 0 gives 16, 15 gives 16,
    // 16 gives 32 and 100 gives 112.
    for (size_t size : {0, 1, 15, 16, 17, 100}) {
        SCOPED_TRACE(size);
        Bytes data(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7);
        auto cipher = run(&AesCrypto::aes256CbcEncrypt, data, kIv16, kKey256);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->size(), (size / 16 + 1) * 16);
        EXPECT_EQ(hexOf(*cipher), openssl("aes-256-cbc", data, kKey256, kIv16));
        auto plain = run(&AesCrypto::aes256CbcDecrypt, *cipher, kIv16, kKey256);
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, data);
    }
    // AES-128 is checked once, using the first half of the 256-bit key; 20 bytes pad to 32.
    const Bytes key128(kKey256.begin(), kKey256.begin() + 16);
    auto cipher = run(&AesCrypto::aes128CbcEncrypt, Bytes(20, 9), kIv16, key128);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(hexOf(*cipher), openssl("aes-128-cbc", Bytes(20, 9), key128, kIv16));
}

TEST_F(AesTest, PaddedCbcDecryptionOfBadInputIsNull) {
    // A one-block plaintext encrypts to two blocks, and the second is entirely padding.
    auto cipher = run(&AesCrypto::aes256CbcEncrypt, Bytes(16, 1), kIv16, kKey256);
    ASSERT_TRUE(cipher);
    Bytes badPadding = *cipher;
    badPadding.back() ^= 0x5A;  // the last block no longer decrypts to valid padding
    EXPECT_EQ(run(&AesCrypto::aes256CbcDecrypt, badPadding, kIv16, kKey256), nullptr);
    // 31 bytes are not whole blocks, and empty input has no block to carry padding, so both must
    // also deliver null.
    Bytes notWholeBlocks(cipher->begin(), cipher->end() - 1);
    EXPECT_EQ(run(&AesCrypto::aes256CbcDecrypt, notWholeBlocks, kIv16, kKey256), nullptr);
    EXPECT_EQ(run(&AesCrypto::aes256CbcDecrypt, Bytes{}, kIv16, kKey256), nullptr);
}

// RFC 3686 vectors: the file's IV is the whole initial counter block.
TEST_F(AesTest, Rfc3686CtrVectors) {
    for (const char* bits : {"128", "256"}) {
        const std::string file = std::string("ciphers/AES/CTR/aes-") + bits + "-ctr.txt";
        const bool aes128 = std::string(bits) == "128";
        const auto vectors = readVectorFile(file);
        ASSERT_FALSE(vectors.empty()) << file;
        for (const auto& v : vectors) {
            SCOPED_TRACE(file + " " + v.text("count"));
            // Each vector is checked in both directions; decryption applies the same key stream,
            // so it must give back the plaintext.
            auto cipher = run(aes128 ? &AesCrypto::aes128CtrEncrypt : &AesCrypto::aes256CtrEncrypt,
                              v.bytes("plaintext"), v.bytes("iv"), v.bytes("key"));
            ASSERT_TRUE(cipher);
            EXPECT_EQ(*cipher, v.bytes("ciphertext"));
            auto plain = run(aes128 ? &AesCrypto::aes128CtrDecrypt : &AesCrypto::aes256CtrDecrypt,
                             v.bytes("ciphertext"), v.bytes("iv"), v.bytes("key"));
            ASSERT_TRUE(plain);
            EXPECT_EQ(*plain, v.bytes("plaintext"));
        }
    }
}

// The counter is one 128-bit number: a block ending in eight 0xFF bytes carries into the
// upper half. OpenSSL counts the same way.
TEST_F(AesTest, CtrCounterCarriesAcross64Bits) {
    // With zero plaintext the output is the bare key stream, three blocks of it, so the carried
    // counter can be checked against plain ECB encryption of the counter value expected next.
    const Bytes counter = bytesFromHex("0123456789abcdefffffffffffffffff");
    const Bytes data(48, 0);
    auto stream = run(&AesCrypto::aes256CtrEncrypt, data, counter, kKey256);
    ASSERT_TRUE(stream);
    EXPECT_EQ(hexOf(*stream), openssl("aes-256-ctr", data, kKey256, counter));
    // The second block's key stream is AES of 0123456789abcdf0 0000000000000000.
    auto second = run(&AesCryptoExtra::aes256EcbEncrypt, bytesFromHex("0123456789abcdf00000000000000000"), kKey256);
    ASSERT_TRUE(second);
    // Bytes 16 to 31 hold the second block's key stream.
    EXPECT_EQ(Bytes(stream->begin() + 16, stream->begin() + 32), *second);
}

TEST_F(AesTest, CtrLengthsAndDeterminism) {
    // Empty input gives an empty, non-null result, not a failure.
    auto empty = run(&AesCrypto::aes256CtrEncrypt, Bytes{}, kIv16, kKey256);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    const Bytes data(20, 0x33);
    auto first = run(&AesCrypto::aes256CtrEncrypt, data, kIv16, kKey256);
    auto second = run(&AesCrypto::aes256CtrEncrypt, data, kIv16, kKey256);
    ASSERT_TRUE(first && second);
    // CTR output has exactly the input length, 20 bytes, with no rounding up to a block, and two
    // runs with the same key and IV must match byte for byte.
    EXPECT_EQ(first->size(), 20u);
    EXPECT_EQ(*first, *second);
    auto plain = run(&AesCrypto::aes256CtrDecrypt, *first, kIv16, kKey256);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, data);
}

// NIST CAVP GCM vectors with the layout the SDK uses: 96-bit IV, no additional data, 128-bit
// tag. Decryption vectors marked FAIL must deliver null.
TEST_F(AesTest, NistCavpGcmVectors) {
    // Counts the vectors that pass the layout filter; the last check makes sure the filter or an
    // empty file has not left nothing tested.
    size_t checked = 0;
    for (const char* bits : {"128", "256"}) {
        const bool aes128 = std::string(bits) == "128";
        for (const char* kind : {"EncryptExtIV", "Decrypt"}) {
            const std::string file = std::string("ciphers/AES/GCM/gcm") + kind + bits + ".rsp";
            for (const auto& v : readVectorFile(file)) {
                // Vectors with any other IV, AAD or tag length are skipped, since these operations
                // take none of those.
                if (v.text("ivlen") != "96" || v.text("aadlen") != "0" || v.text("taglen") != "128") {
                    continue;
                }
                SCOPED_TRACE(file + " " + v.text("count"));
                // The operations work on ciphertext followed by the 16-byte tag, so each vector's
                // ct and tag are joined into that form.
                Bytes sealed = v.bytes("ct");
                const Bytes tag = v.bytes("tag");
                sealed.insert(sealed.end(), tag.begin(), tag.end());
                if (std::string(kind) == "EncryptExtIV") {
                    auto out = run(aes128 ? &AesCrypto::aes128GcmEncrypt : &AesCrypto::aes256GcmEncrypt,
                                   v.bytes("pt"), v.bytes("iv"), v.bytes("key"));
                    ASSERT_TRUE(out);
                    EXPECT_EQ(*out, sealed);
                }
                // Every vector is also decrypted, including those from the encrypt file.
                auto plain = run(aes128 ? &AesCrypto::aes128GcmDecrypt : &AesCrypto::aes256GcmDecrypt,
                                 sealed, v.bytes("iv"), v.bytes("key"));
                if (v.fail) {
                    EXPECT_EQ(plain, nullptr);
                } else {
                    ASSERT_TRUE(plain);
                    EXPECT_EQ(*plain, v.bytes("pt"));
                }
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100u);
}

TEST_F(AesTest, GcmEdgeCases) {
    // Empty plaintext seals to the 16-byte tag alone, which must open to an empty, non-null
    // result.
    auto tagOnly = run(&AesCrypto::aes256GcmEncrypt, Bytes{}, kIv12, kKey256);
    ASSERT_TRUE(tagOnly);
    EXPECT_EQ(tagOnly->size(), 16u);
    auto empty = run(&AesCrypto::aes256GcmDecrypt, *tagOnly, kIv12, kKey256);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    const Bytes data(40, 0x77);
    auto sealed = run(&AesCrypto::aes256GcmEncrypt, data, kIv12, kKey256);
    ASSERT_TRUE(sealed);
    // 40 data bytes plus a 16-byte tag make 56.
    ASSERT_EQ(sealed->size(), 56u);
    // Positions 0 and 39 are the first and last ciphertext bytes, and 40 and 55 are the first and
    // last tag bytes; one flipped bit at any of them must make decryption deliver null.
    for (size_t position : {size_t{0}, size_t{39}, size_t{40}, size_t{55}}) {
        Bytes changed = *sealed;
        changed[position] ^= 0x01;
        EXPECT_EQ(run(&AesCrypto::aes256GcmDecrypt, changed, kIv12, kKey256), nullptr) << position;
    }
    // The unchanged sealed data under a nonce with one bit flipped must also deliver null.
    Bytes otherIv = kIv12;
    otherIv[0] ^= 1;
    EXPECT_EQ(run(&AesCrypto::aes256GcmDecrypt, *sealed, otherIv, kKey256), nullptr);
    // Inputs of 0, 1 and 15 bytes are shorter than the tag itself and must be refused.
    for (size_t size : {0, 1, 15}) {
        EXPECT_EQ(run(&AesCrypto::aes256GcmDecrypt, Bytes(sealed->begin(), sealed->begin() + size),
                      kIv12, kKey256),
                  nullptr)
            << size;
    }
}

TEST_F(AesTest, ProviderKeyWrap) {
    // Wrap and unwrap share one signature that takes the key material and the KEK but no lengths,
    // so both lengths follow from the chosen key size.
    struct Case {
        void (AesCrypto::*wrap)(CryptoModule&, const uint8_t*, const uint8_t*, CryptoBytesCallback);
        void (AesCrypto::*unwrap)(CryptoModule&, const uint8_t*, const uint8_t*, CryptoBytesCallback);
        size_t keySize;
    };
    for (const Case& c : {Case{&AesCrypto::aes128WrapKey, &AesCrypto::aes128UnwrapKey, 16},
                          Case{&AesCrypto::aes256WrapKey, &AesCrypto::aes256UnwrapKey, 32}}) {
        SCOPED_TRACE(c.keySize);
        const Bytes key(c.keySize, 0x11);
        const Bytes kek(c.keySize, 0x22);
        const Bytes otherKek(c.keySize, 0x23);
        // The generic lambda accepts either member pointer; like run, it relies on the callback
        // firing before bytes returns.
        auto call = [&](auto op, const Bytes& input, const Bytes& kekBytes) {
            return crypto_.bytes([&](CryptoModule& m, CryptoBytesCallback cb) {
                (aes_.*op)(m, input.data(), kekBytes.data(), std::move(cb));
            });
        };
        auto wrapped = call(c.wrap, key, kek);
        ASSERT_TRUE(wrapped);
        // Wrapping adds one 8-byte block, so 16 becomes 24 and 32 becomes 40.
        EXPECT_EQ(wrapped->size(), c.keySize + 8);
        auto unwrapped = call(c.unwrap, *wrapped, kek);
        ASSERT_TRUE(unwrapped);
        EXPECT_EQ(*unwrapped, key);
        // A KEK that differs in every byte must make unwrapping deliver null.
        EXPECT_EQ(call(c.unwrap, *wrapped, otherKek), nullptr);
    }
}

}  // namespace
}  // namespace velmora
