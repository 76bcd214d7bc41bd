/*
 * Checks CryptoManager's data and metadata encryption against outside tools: openssl for the
 * AES-256-CTR data stream and python's cryptography package for the AES-GCM metadata blobs. Each
 * operation runs through the fixture's bytesOf helper, which passes a CryptoBytesCallback to the
 * call and returns the bytes it hands back, or null when the operation refuses. The stream tests
 * encrypt a pattern file once with openssl, then compare it with chunks encrypted separately at
 * their own offsets, both copied and in place. The refusal tests match each null result with the
 * log level, text and function name that LogCapture records, which shows whether CryptoManager or
 * DefaultCryptoScheme refused the input.
 */
#include <gtest/gtest.h>

#include "crypto/default_crypto_scheme.h"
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

// A 32-byte AES-256 key used by every data test; openssl and python receive it as hex through
// hexOf.
const CryptoBytes kKey =
    test::bytesFromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

// Each byte is i * 7 + i / 251 cut to 8 bits: byte 0 is 0, byte 1 is 7, byte 37 is 259 mod 256 =
// 3, and byte 251 is (1757 + 1) mod 256 = 222. Taken alone, i * 7 repeats every 256 bytes, and 1
// MiB is a multiple of 256. The i / 251 term breaks that cycle, so chunks at different MiB offsets
// do not hold equal plaintext.
CryptoBytes pattern(std::size_t size) {
    CryptoBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

class CryptoManagerData : public test::CryptoManagerTest {
protected:
    // Encrypts size bytes that start at data[from] as if they sat at stream position offset. from
    // and offset are separate arguments so a test can place bytes at a position other than their
    // index; the unaligned case passes from 16 with offset 21.
    std::unique_ptr<CryptoBytes> encrypt(std::uint32_t scheme, const CryptoBytes& data,
                                         std::size_t from, std::size_t size, std::uint64_t offset) {
        return bytesOf([&](CryptoBytesCallback cb) {
            manager_.encryptData(scheme, data.data() + from, size, offset, &kKey, cb);
        });
    }
};

// The whole file is one AES-256-CTR stream from an all-zero counter block: chunks encrypted
// on their own at their offsets, in any order, put together give openssl's output.
TEST_F(CryptoManagerData, ChunksAtTheirOffsetsFormOpensslsCtrStream) {
    constexpr std::size_t MiB = 1048576;
    // The extra 100 bytes make the last chunk short: at 3 MiB, min(MiB, 100) gives 100 bytes, so a
    // partial final block is covered.
    const CryptoBytes file = pattern(3 * MiB + 100);
    test::TempFolder folder;
    test::writeBytes(folder.file("plain"), file);
    // The openssl reference uses an all-zero 16-byte IV. The key is written as hex, and the paths
    // are quoted because they come from the temporary folder.
    test::commandOutput("openssl enc -aes-256-ctr -K " + hexOf(kKey) +
                        " -iv 00000000000000000000000000000000 -in '" + folder.file("plain") +
                        "' -out '" + folder.file("cipher") + "'");
    const CryptoBytes expected = test::readBytes(folder.file("cipher"));
    ASSERT_EQ(expected.size(), file.size());

    // Schemes 0 and 1 must both produce exactly the openssl stream.
    for (std::uint32_t scheme : {0u, 1u}) {
        CryptoBytes joined(file.size());
        // Running the chunks out of order shows that each result depends only on its offset and
        // not on earlier calls.
        for (std::size_t at : {2 * MiB, std::size_t{0}, 3 * MiB, MiB}) {  // out of order
            const std::size_t size = std::min(MiB, file.size() - at);
            auto chunk = encrypt(scheme, file, at, size, at);
            ASSERT_NE(chunk, nullptr);
            ASSERT_EQ(chunk->size(), size);
            // Each chunk lands at its own offset, so joined matches expected only if every chunk
            // used the right counter.
            std::copy(chunk->begin(), chunk->end(), joined.begin() + at);
        }
        EXPECT_TRUE(joined == expected) << "scheme " << scheme;

        auto plain = bytesOf([&](CryptoBytesCallback cb) {
            // Decrypts the second MiB of the openssl output at offset MiB; this must give back
            // exactly that slice of the plaintext.
            manager_.decryptData(scheme, expected.data() + MiB, MiB, MiB, &kKey, cb);
        });
        ASSERT_NE(plain, nullptr);
        EXPECT_TRUE(std::equal(plain->begin(), plain->end(), file.begin() + MiB));
    }
}

// A chunk transformed in its own storage is the same stream, and the callback gets that very
// storage back: no second buffer.
TEST_F(CryptoManagerData, InPlaceChunksFormTheSameStreamInTheirOwnStorage) {
    constexpr std::size_t MiB = 1048576;
    // 2 MiB + 100 bytes, so the chunk at 2 MiB holds only 100 bytes.
    const CryptoBytes file = pattern(2 * MiB + 100);
    for (std::uint32_t scheme : {0u, 1u}) {
        for (std::size_t at : {MiB, std::size_t{0}, 2 * MiB}) {
            const std::size_t size = std::min(MiB, file.size() - at);
            // The copying encrypt serves as the reference that the in-place result must match.
            auto expected = encrypt(scheme, file, at, size, at);
            ASSERT_NE(expected, nullptr);
            auto chunk = std::make_unique<CryptoBytes>(file.begin() + at, file.begin() + at + size);
            // Read before the move, because chunk gives up its buffer to encryptDataInPlace and is
            // null afterwards.
            const std::uint8_t* storage = chunk->data();
            auto cipher = bytesOf([&](CryptoBytesCallback cb) {
                manager_.encryptDataInPlace(scheme, std::move(chunk), at, &kKey, cb);
            });
            ASSERT_NE(cipher, nullptr);
            // An equal pointer shows the ciphertext was written over the plaintext's buffer and no
            // new buffer was allocated.
            EXPECT_EQ(cipher->data(), storage);
            EXPECT_TRUE(*cipher == *expected) << "scheme " << scheme << " at " << at;
            // cipher is moved in as well, so the plaintext must come back in the same original
            // storage.
            auto plain = bytesOf([&](CryptoBytesCallback cb) {
                manager_.decryptDataInPlace(scheme, std::move(cipher), at, &kKey, cb);
            });
            ASSERT_NE(plain, nullptr);
            EXPECT_EQ(plain->data(), storage);
            EXPECT_TRUE(std::equal(plain->begin(), plain->end(), file.begin() + at));
        }
    }
}

TEST_F(CryptoManagerData, InPlaceRefusesMissingDataAndBadKeys) {
    EXPECT_EQ(bytesOf([&](CryptoBytesCallback cb) {
                  // A null buffer gives a null result instead of an empty one.
                  manager_.decryptDataInPlace(0, nullptr, 0, &kKey, cb);
              }),
              nullptr);
    // 16 bytes is too short for the 32-byte key that AES-256 needs.
    const CryptoBytes shortKey(16, 1);
    EXPECT_EQ(bytesOf([&](CryptoBytesCallback cb) {
                  manager_.encryptDataInPlace(0, std::make_unique<CryptoBytes>(32, 0), 0,
                                              &shortKey, cb);
              }),
              nullptr);
    // An empty buffer is not refused: the callback gets a non-null, empty vector.
    auto empty = bytesOf([&](CryptoBytesCallback cb) {
        manager_.encryptDataInPlace(0, std::make_unique<CryptoBytes>(), 0, &kKey, cb);
    });
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->empty());
}

TEST_F(CryptoManagerData, CounterFollowsTheOffsetIn16ByteBlocks) {
    const CryptoBytes data = pattern(64);
    // 64 bytes are four 16-byte blocks. Encrypting the two 32-byte halves at offsets 0 and 32 must
    // concatenate to the same hex as the whole.
    auto whole = encrypt(0, data, 0, 64, 0);
    auto first = encrypt(0, data, 0, 32, 0);
    auto second = encrypt(0, data, 32, 32, 32);
    ASSERT_TRUE(whole && first && second);
    EXPECT_EQ(hexOf(*first) + hexOf(*second), hexOf(whole));

    // An offset inside a block is taken down to the block's start.
    auto unaligned = encrypt(0, data, 16, 16, 16 + 5);
    // Offset 21 falls in block 1 (21 / 16 = 1), so the counter starts at byte 16. The 16 output
    // bytes therefore equal bytes 16..31 of whole, which are hex characters 32..63.
    EXPECT_EQ(hexOf(unaligned), hexOf(whole).substr(32, 32));

    // Offset 1 MiB continues the stream at counter block 00..00 00 01 00 00.
    const CryptoBytes zeros(16, 0);
    // 1048576 / 16 = 65536 = 0x010000, so the counter block ends in 01 00 00. Encrypting 16 zero
    // bytes in CTR mode yields the keystream, which is AES of that counter block.
    auto atMiB = encrypt(0, zeros, 0, 16, 1048576);
    // printf writes the counter block as octal escapes, openssl encrypts that single block in ECB
    // mode without padding, and od plus tr turn the result into bare lowercase hex to compare with
    // hexOf.
    const std::string aesOfCounter = test::commandOutput(
        "printf '\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\001\\000\\000'"
        " | openssl enc -aes-256-ecb -nopad -K " +
        hexOf(kKey) + " | od -An -tx1 -v | tr -d ' \\n'");
    EXPECT_EQ(hexOf(atMiB), aesOfCounter);
}

TEST_F(CryptoManagerData, DataChecksLogAndGiveNull) {
    const CryptoBytes data = pattern(16), shortKey(16, 1);
    // Each case pairs an operation with the warning text and the qualified function name that must
    // appear in the log.
    const struct {
        const char* name;
        std::function<void(CryptoBytesCallback)> operation;
        const char* line;
        const char* function;
    } cases[] = {
        {"no key", [&](auto cb) { manager_.encryptData(0, data.data(), 16, 0, nullptr, cb); },
         "Invalid key", "velmora::CryptoManager::encryptData"},
        {"no data", [&](auto cb) { manager_.decryptData(1, nullptr, 16, 0, &kKey, cb); },
         "Invalid data", "velmora::CryptoManager::decryptData"},
        {"16-byte key",
         [&](auto cb) { manager_.encryptData(0, data.data(), 16, 0, &shortKey, cb); },
         "Invalid key", "velmora::DefaultCryptoScheme::encryptData"},
        {"16-byte key",
         [&](auto cb) { manager_.decryptData(1, data.data(), 16, 0, &shortKey, cb); },
         "Invalid key", "velmora::DefaultCryptoScheme::decryptData"},
        {"no metadata key",
         [&](auto cb) { manager_.encryptMetadata(0, data.data(), 16, nullptr, cb); }, "Invalid key",
         "velmora::CryptoManager::encryptMetadata"},
        {"no metadata", [&](auto cb) { manager_.decryptMetadata(0, nullptr, 16, &kKey, cb); },
         "Invalid data", "velmora::CryptoManager::decryptMetadata"}};
    // A fresh LogCapture per case keeps one case's lines from satisfying the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EXPECT_EQ(bytesOf(c.operation), nullptr);
        // Null inputs are refused by CryptoManager itself. Short keys reach DefaultCryptoScheme,
        // for scheme 1 as well as scheme 0, and it logs the refusal at warn level under its own
        // function name.
        EXPECT_TRUE(log.contains(warn, c.line, c.function));
    }
}

TEST_F(CryptoManagerData, DataOperationsLogTheirProgress) {
    const CryptoBytes data = pattern(100);
    test::LogCapture log;
    // The decrypt and metadata results below are used only for their log lines; the metadata blob
    // is needed as input to decryptMetadata.
    auto cipher = encrypt(0, data, 0, 100, 0);
    bytesOf([&](CryptoBytesCallback cb) {
        manager_.decryptData(0, cipher->data(), 100, 0, &kKey, cb);
    });
    auto blob = bytesOf(
        [&](CryptoBytesCallback cb) { manager_.encryptMetadata(0, data.data(), 100, &kKey, cb); });
    bytesOf([&](CryptoBytesCallback cb) {
        manager_.decryptMetadata(0, blob->data(), blob->size(), &kKey, cb);
    });
    EXPECT_TRUE(log.contains(debug, "Encrypting data"));
    EXPECT_TRUE(log.contains(debug, "Decrypting data"));
    // The metadata line carries the plaintext size.
    EXPECT_TRUE(log.contains(debug, "Encrypting metadata (100 bytes)",
                             "velmora::CryptoManager::encryptMetadata"));
    // 128 = 12-byte nonce + 100 bytes of ciphertext + 16-byte tag. This line comes from
    // DefaultCryptoScheme::encryptBlob, so encryptMetadata reaches that method.
    EXPECT_TRUE(log.contains(debug, "Encryption finished (128 bytes)",
                             "velmora::DefaultCryptoScheme::encryptBlob"));
    EXPECT_TRUE(log.contains(debug, "Decrypting metadata"));
}

// Blobs are nonce (12) + ciphertext + tag (16) both ways with python's AESGCM.
TEST_F(CryptoManagerData, BlobsInteroperateWithAesGcm) {
    const CryptoBytes data = pattern(100);
    for (std::uint32_t scheme : {0u, 1u}) {
        auto blob = bytesOf([&](CryptoBytesCallback cb) {
            manager_.encryptMetadata(scheme, data.data(), data.size(), &kKey, cb);
        });
        auto other = bytesOf([&](CryptoBytesCallback cb) {
            manager_.encryptMetadata(scheme, data.data(), data.size(), &kKey, cb);
        });
        ASSERT_TRUE(blob && other);
        // 12 + 100 + 16 = 128.
        EXPECT_EQ(blob->size(), 128u);
        // The first 24 hex characters are the 12-byte nonce; two encryptions of the same input
        // must draw different nonces.
        EXPECT_NE(hexOf(*blob).substr(0, 24), hexOf(*other).substr(0, 24));
        // Python takes the nonce from b[:12] and passes the rest, ciphertext followed by the tag,
        // to AESGCM.decrypt, which expects exactly that layout.
        EXPECT_EQ(
            test::python(
                "import sys\n"
                "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                "b=bytes.fromhex(sys.argv[2])\n"
                "print(AESGCM(bytes.fromhex(sys.argv[1])).decrypt(b[:12],b[12:],None).hex())\n",
                {hexOf(kKey), hexOf(*blob)}),
            hexOf(data));
        // The second blob is opened by the manager itself, so both directions are tested for each
        // scheme.
        auto opened = bytesOf([&](CryptoBytesCallback cb) {
            manager_.decryptMetadata(scheme, other->data(), other->size(), &kKey, cb);
        });
        EXPECT_EQ(hexOf(opened), hexOf(data));
    }
    // Python builds a blob with the nonce bytes 0..11 and AESGCM's output appended, so it has the
    // same layout from outside the manager.
    const CryptoBytes foreign = test::bytesFromHex(
        test::python("import sys\n"
                     "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                     "n=bytes(range(12))\n"
                     "print((n+AESGCM(bytes.fromhex(sys.argv[1])).encrypt(n,bytes.fromhex(sys.argv["
                     "2]),None)).hex())\n",
                     {hexOf(kKey), hexOf(data)}));
    auto opened = bytesOf([&](CryptoBytesCallback cb) {
        manager_.decryptMetadata(0, foreign.data(), foreign.size(), &kKey, cb);
    });
    EXPECT_EQ(hexOf(opened), hexOf(data));
}

TEST_F(CryptoManagerData, BlobsThatDoNotOpenGiveNull) {
    const CryptoBytes data = pattern(40), shortKey(16, 1), otherKey(32, 9);
    // DefaultCryptoScheme is called directly here, so its blob checks are tested without
    // CryptoManager's own checks in front.
    DefaultCryptoScheme scheme(&crypto_.module());
    auto blob =
        bytesOf([&](CryptoBytesCallback cb) { scheme.encryptBlob(data.data(), 40, &kKey, cb); });
    ASSERT_NE(blob, nullptr);
    CryptoBytes altered = *blob;
    // Byte 20 lies in the ciphertext after the 12-byte nonce, so the GCM tag check fails.
    altered[20] ^= 1;

    const struct {
        const char* name;
        std::function<void(CryptoBytesCallback)> operation;
        const char* line;  // nullptr: reaches GCM, which refuses it without a line of its own
    } cases[] = {
        {"empty payload", [&](auto cb) { scheme.encryptBlob(data.data(), 0, &kKey, cb); },
         "Invalid data"},
        {"no payload", [&](auto cb) { scheme.encryptBlob(nullptr, 4, &kKey, cb); }, "Invalid data"},
        {"16-byte key", [&](auto cb) { scheme.encryptBlob(data.data(), 40, &shortKey, cb); },
         "Invalid encryption key"},
        {"12 bytes", [&](auto cb) { scheme.decryptBlob(blob->data(), 12, &kKey, cb); },
         "Invalid key"},
        {"decrypt with a 16-byte key",
         [&](auto cb) { scheme.decryptBlob(blob->data(), blob->size(), &shortKey, cb); },
         "Invalid encryption key"},
        {"13 bytes", [&](auto cb) { scheme.decryptBlob(blob->data(), 13, &kKey, cb); }, nullptr},
        {"27 bytes", [&](auto cb) { scheme.decryptBlob(blob->data(), 27, &kKey, cb); }, nullptr},
        {"truncated",
         [&](auto cb) { scheme.decryptBlob(blob->data(), blob->size() - 1, &kKey, cb); }, nullptr},
        {"altered", [&](auto cb) { scheme.decryptBlob(altered.data(), altered.size(), &kKey, cb); },
         nullptr},
        {"other key",
         [&](auto cb) { scheme.decryptBlob(blob->data(), blob->size(), &otherKey, cb); }, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EXPECT_EQ(bytesOf(c.operation), nullptr);
        // Inputs refused by the scheme's own checks log exactly one error line. Inputs that pass
        // them, such as 13 or 27 bytes (27 is still short of the 28 bytes of nonce plus tag), fail
        // inside GCM and log nothing.
        EXPECT_EQ(log.count(err), c.line != nullptr ? 1u : 0u);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.contains(err, c.line));
        }
    }
}

}  // namespace
}  // namespace velmora
