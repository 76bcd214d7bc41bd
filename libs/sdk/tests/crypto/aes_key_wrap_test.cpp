/*
 * Tests the AES key wrap functions with and without padding against RFC 3394 and RFC 5649 examples
 * and the NIST SP 800-38F vector files. They also check integrity failures, the exact exception
 * messages for bad lengths and key sizes, two hand-built single-block padded inputs, and the hex
 * helpers. Inputs are built as SecByteBlock from hex and compared as byte vectors, so gtest can
 * print a difference. thrownMessage turns a throwing call into the library's error text, so a
 * failure case is one string comparison.
 */
#include "crypto/aes_key_wrap.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include "support/hex.h"
#include "vector_file.h"

namespace velmora {
namespace {

using CryptoPP::SecByteBlock;
using test::bytesFromHex;
using test::readVectorFile;

// Copies the bytes into a SecByteBlock, the type the wrap functions take.
SecByteBlock block(const std::vector<uint8_t>& bytes) {
    return SecByteBlock(bytes.data(), bytes.size());
}

SecByteBlock block(const std::string& hex) {
    return block(bytesFromHex(hex));
}

// Back to a vector so EXPECT_EQ can compare and print contents.
std::vector<uint8_t> vec(const SecByteBlock& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The message of the crypto library exception that `call` throws, or "" when it returns.
template <class Call>
std::string thrownMessage(Call&& call) {
    // Only CryptoPP::Exception is caught; any other exception escapes and fails the test.
    try {
        call();
    } catch (const CryptoPP::Exception& e) {
        return e.GetWhat();
    }
    // A call that returns normally yields the empty string, which never equals an expected error
    // text.
    return "";
}

// One published case: the KEK, plaintext key and expected wrapped output as hex, and whether
// padding is used (1) or not (0).
struct PublishedVector {
    const char* name;
    const char* kek;
    const char* key;
    const char* wrapped;
    int padding;
};

// RFC 3394 section 4 (padding off) and RFC 5649 section 6 (padding on, including the single
// block case of a 7-byte key).
const PublishedVector kRfcVectors[] = {
    {"3394 4.1", "000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
     "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5", 0},
    {"3394 4.2", "000102030405060708090A0B0C0D0E0F1011121314151617",
     "00112233445566778899AABBCCDDEEFF", "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D", 0},
    {"3394 4.3", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF", "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7", 0},
    {"3394 4.4", "000102030405060708090A0B0C0D0E0F1011121314151617",
     "00112233445566778899AABBCCDDEEFF0001020304050607",
     "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2", 0},
    {"3394 4.5", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF0001020304050607",
     "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1", 0},
    {"3394 4.6", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
     "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21", 0},
    {"5649 20-byte key", "5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8",
     "c37b7e6492584340bed12207808941155068f738",
     "138bdeaa9b8fa7fc61f97742e72248ee5ae6ae5360d1ae6a5f54f373fa543b6a", 1},
    {"5649 7-byte key", "5840df6e29b02af1ab493b705bf16ea1ae8338f4dcc176a8", "466f7250617369",
     "afbeb0f07dfbf5419200f2ccb50bb24f", 1},
};

// Each vector is checked both ways: wrapping the key must give the published output, and
// unwrapping that output must give the key back.
TEST(AesKeyWrap, PublishedRfcVectorsWrapAndUnwrap) {
    for (const auto& v : kRfcVectors) {
        // Labels any failure with the vector's name, since the loop runs all cases in one test.
        SCOPED_TRACE(v.name);
        SecByteBlock wrapped;
        aesKeyWrap(block(v.key), block(v.kek), wrapped, v.padding);
        EXPECT_EQ(vec(wrapped), bytesFromHex(v.wrapped));
        SecByteBlock unwrapped;
        aesKeyUnwrap(block(v.wrapped), block(v.kek), unwrapped, v.padding);
        EXPECT_EQ(vec(unwrapped), bytesFromHex(v.key));
    }
}

// NIST SP 800-38F vectors, every case of each file. The FAIL cases of the padded files all
// fail on the integrity prefix or the recorded length; none depends on the checks the padded
// unwrap leaves out (lower length bound, zero padding bytes, see below).
struct NistFile {
    // Name of the vector file, read relative to keywrap/kwtestvectors/.
    const char* file;
    int padding;
    // false: the file holds wrap (AE) cases; true: unwrap (AD) cases, some marked as failing.
    bool decrypt;
};

// Four kinds of file, each for 128, 192 and 256-bit KEKs: plain wrap, plain unwrap, padded wrap
// and padded unwrap.
const NistFile kNistFiles[] = {
    {"KW_AE_128.txt", 0, false},  {"KW_AE_192.txt", 0, false},  {"KW_AE_256.txt", 0, false},
    {"KW_AD_128.txt", 0, true},   {"KW_AD_192.txt", 0, true},   {"KW_AD_256.txt", 0, true},
    {"KWP_AE_128.txt", 1, false}, {"KWP_AE_192.txt", 1, false}, {"KWP_AE_256.txt", 1, false},
    {"KWP_AD_128.txt", 1, true},  {"KWP_AD_192.txt", 1, true},  {"KWP_AD_256.txt", 1, true},
};

TEST(AesKeyWrap, NistSp800_38fVectors) {
    for (const auto& file : kNistFiles) {
        // An empty result means the file was not found or not parsed; the ASSERT stops the test
        // instead of passing on zero cases.
        const auto vectors = readVectorFile(std::string("keywrap/kwtestvectors/") + file.file);
        ASSERT_FALSE(vectors.empty()) << file.file;
        for (const auto& v : vectors) {
            // Count and plaintext length identify the failing case within a file of many.
            SCOPED_TRACE(std::string(file.file) + " count " + v.text("count") + " length " +
                         v.text("plaintext length"));
            const SecByteBlock kek = block(v.bytes("k"));
            if (!file.decrypt) {
                SecByteBlock wrapped;
                aesKeyWrap(block(v.bytes("p")), kek, wrapped, file.padding);
                EXPECT_EQ(vec(wrapped), v.bytes("c"));
            } else if (v.fail) {
                SecByteBlock unwrapped;
                const std::string message = thrownMessage(
                    [&] { aesKeyUnwrap(block(v.bytes("c")), kek, unwrapped, file.padding); });
                EXPECT_TRUE(message == "key unwrap failed" || message == "message too long") << message;
            } else {
                SecByteBlock unwrapped;
                aesKeyUnwrap(block(v.bytes("c")), kek, unwrapped, file.padding);
                EXPECT_EQ(vec(unwrapped), v.bytes("p"));
            }
        }
    }
}

TEST(AesKeyWrap, AnyChangedByteFailsTheIntegrityCheck) {
    // 64 hex characters of 'a' give a 32-byte KEK of 0xAA bytes.
    const SecByteBlock kek = block(std::string(64, 'a'));
    const SecByteBlock key = block("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
    SecByteBlock wrapped;
    aesKeyWrap(key, kek, wrapped, 0);
    // A 32-byte key wraps to 40 bytes, one 8-byte block more than the input.
    ASSERT_EQ(wrapped.size(), 40u);
    // Flips the low bit of each byte in turn; every single change must fail the integrity check
    // rather than yield a different key.
    for (size_t i = 0; i < wrapped.size(); ++i) {
        SecByteBlock changed(wrapped);
        changed[i] ^= 0x01;
        SecByteBlock out;
        EXPECT_EQ(thrownMessage([&] { aesKeyUnwrap(changed, kek, out, 0); }), "key unwrap failed")
            << "byte " << i;
    }
}

TEST(AesKeyWrap, BadLengthsFailWithTheirMessage) {
    // 32 hex characters give a 16-byte KEK, the smallest accepted size.
    const SecByteBlock kek16 = block(std::string(32, '1'));
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    SecByteBlock out;
    // Each case breaks one length rule and expects that rule's message, which shows the checks run
    // in an order where the first broken rule is the one reported.
    const std::vector<Case> cases = {
        {"wrap 20-byte KEK", [&] { aesKeyWrap(block(std::string(32, '2')), SecByteBlock(20), out, 0); },
         "KEK must be 128, 192 or 256 bits (16, 24 or 32 bytes)"},
        {"unwrap 20-byte KEK", [&] { aesKeyUnwrap(SecByteBlock(24), SecByteBlock(20), out, 0); },
         "KEK must be 128, 192 or 256 bits (16, 24 or 32 bytes)"},
        {"wrap 20-byte key unpadded", [&] { aesKeyWrap(SecByteBlock(20), kek16, out, 0); },
         "key must be a multiple of 64-bit (8 byte) blocks"},
        {"unwrap 39 bytes", [&] { aesKeyUnwrap(SecByteBlock(39), kek16, out, 0); },
         "wrapped key must be a multiple of 64-bit (8 byte) blocks"},
        // Too short to hold a key: the block count would underflow.
        {"unwrap empty", [&] { aesKeyUnwrap(SecByteBlock(0), kek16, out, 0); },
         "wrapped key must be at least 128 bits (16 bytes)"},
        {"unwrap 8 bytes", [&] { aesKeyUnwrap(block("A6A6A6A6A6A6A6A6"), kek16, out, 0); },
         "wrapped key must be at least 128 bits (16 bytes)"},
        {"unwrap empty padded", [&] { aesKeyUnwrap(SecByteBlock(0), kek16, out, 1); },
         "wrapped key must be at least 128 bits (16 bytes)"},
        {"wrap empty", [&] { aesKeyWrap(SecByteBlock(0), kek16, out, 0); },
         "key to wrap must not be empty"},
        {"wrap empty padded", [&] { aesKeyWrap(SecByteBlock(0), kek16, out, 1); },
         "key to wrap must not be empty"},
    };
    // thrownMessage calls the std::function directly, so each lambda writes into the shared `out`
    // in turn.
    for (const auto& c : cases) {
        EXPECT_EQ(thrownMessage(c.call), c.message) << c.name;
    }
}

TEST(AesKeyWrap, PaddedUnwrapRejectsARecordedLengthBeyondTheData) {
    // One padded block whose recorded length, 9, exceeds its 8 data bytes.
    const SecByteBlock kek = block(std::string(32, '3'));
    // Builds a single-block padded input by hand: the RFC 5649 prefix A65959A6, a big-endian
    // length of 9, and 8 data bytes, enciphered as one AES block under the KEK.
    const SecByteBlock forged = aesEcbEncryptBlock(kek, block("A65959A6000000090011223344556677"));
    SecByteBlock out;
    EXPECT_EQ(thrownMessage([&] { aesKeyUnwrap(forged, kek, out, 1); }), "message too long");
}

// Wrapped keys of earlier clients rely on no more than this: the padded unwrap does not look
// at the bytes it cuts off.
TEST(AesKeyWrap, PaddedUnwrapIgnoresThePaddingBytes) {
    const SecByteBlock kek = block(std::string(32, '4'));
    // Same layout with a recorded length of 1. The seven bytes after 0xAB are not zero, yet
    // unwrapping keeps the first byte and drops the rest without complaint.
    const SecByteBlock sloppy = aesEcbEncryptBlock(kek, block("A65959A600000001AB11223344556677"));
    SecByteBlock out;
    aesKeyUnwrap(sloppy, kek, out, 1);
    EXPECT_EQ(vec(out), (std::vector<uint8_t>{0xAB}));
}

// hex2sbb accepts either case and reports a bad pair as the two characters of the failing byte.
// bytesToHex writes upper case, and uint32ToBytes puts the most significant byte first.
TEST(AesKeyWrap, HexRoutines) {
    EXPECT_EQ(vec(hex2sbb("a6A6")), (std::vector<uint8_t>{0xA6, 0xA6}));
    EXPECT_EQ(vec(hex2sbb("")), std::vector<uint8_t>{});
    EXPECT_EQ(thrownMessage([] { hex2sbb("abc"); }), "hex2sbb: odd number of hex digits");
    EXPECT_EQ(thrownMessage([] { hex2sbb("00g1"); }), "hex2sbb: non-hexdigit 'g1' in input");
    EXPECT_EQ(thrownMessage([] { hexdigit2int('x'); }), "hexdigit2int: bad hex digit");
    EXPECT_EQ(hexdigit2int('f'), 15);
    EXPECT_EQ(hexdigit2int('F'), 15);
    EXPECT_EQ(hexdigit2int('0'), 0);
    EXPECT_EQ(bytesToHex(block("00a5ff")), "00A5FF");
    EXPECT_EQ(vec(uint32ToBytes(0x01020304)), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace velmora
