/*
 * Checks the Crypto++ SHA digests against published values, checks PBKDF2-HMAC-SHA-512 against
 * python's hashlib, and checks that the OS random generator writes exactly the requested span. The
 * fixture's helpers run a ShaHash member through InlineCrypto and turn the delivered bytes into
 * hex or a plain vector.
 */
#include "crypto/cryptopp_sha_hash.h"

#include <gtest/gtest.h>

#include "crypto/os_random_number_generator.h"
#include "inline_crypto.h"
#include "support/command_output.h"
#include "support/hex.h"

namespace velmora {
namespace {

using test::commandOutput;
using test::bytesFromHex;
using test::hexOf;
using Bytes = std::vector<uint8_t>;

class ShaTest : public ::testing::Test {
protected:
    using DigestOp = void (ShaHash::*)(CryptoModule&, const uint8_t*, size_t, CryptoBytesCallback);

    // A missing result becomes the string "null", so the failure shows up as a readable mismatch.
    std::string digest(DigestOp op, const std::string& text) {
        auto result = crypto_.bytes([&](CryptoModule& m, CryptoBytesCallback cb) {
            (sha_.*op)(m, reinterpret_cast<const uint8_t*>(text.data()), text.size(), std::move(cb));
        });
        return result ? hexOf(*result) : "null";
    }
    Bytes pbkdf2(const std::string& password, const std::string& salt, uint32_t iterations) {
        auto result = crypto_.bytes([&](CryptoModule& m, CryptoBytesCallback cb) {
            sha_.pbkdf2Sha512(m, reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                              reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), iterations,
                              std::move(cb));
        });
        // An empty vector when nothing was delivered, so the size check below fails rather than
        // crashing.
        return result ? *result : Bytes{};
    }

    test::InlineCrypto crypto_;
    CryptoppShaHash sha_;
};

TEST_F(ShaTest, PublishedDigests) {
    EXPECT_EQ(digest(&ShaHash::sha256, ""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest(&ShaHash::sha384, "abc"),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
              "8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(digest(&ShaHash::sha512, "abc"),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // The member hash objects restart for every call.
    EXPECT_EQ(digest(&ShaHash::sha512, "abc"), digest(&ShaHash::sha512, "abc"));
    // 128 hex characters are the 64 bytes of a SHA-512 digest.
    EXPECT_EQ(digest(&ShaHash::sha512, "").size(), 128u);
}

// PBKDF2-HMAC-SHA-512 against python's hashlib.
TEST_F(ShaTest, Pbkdf2MatchesHashlib) {
    struct Case {
        std::string password;
        std::string salt;
        uint32_t iterations;
    };
    // The cases cover one and many rounds, an empty password, an empty salt, a non-ASCII password
    // hexed as its UTF-8 bytes, and a 200-byte password longer than SHA-512's 128-byte block.
    for (const Case& c : {Case{"password", "salt", 1}, Case{"password", "salt", 1000},
                          Case{"", "someone@example.comlabel", 10}, Case{"pässwörd", "", 3},
                          Case{std::string(200, 'p'), std::string(100, 's'), 2}}) {
        const std::string expected = commandOutput(
            "python3 -c \"import hashlib,sys; print(hashlib.pbkdf2_hmac('sha512', bytes.fromhex('" +
            hexOf(Bytes(c.password.begin(), c.password.end())) + "'), bytes.fromhex('" +
            hexOf(Bytes(c.salt.begin(), c.salt.end())) + "'), " + std::to_string(c.iterations) +
            ", 64).hex())\"");
        const Bytes derived = pbkdf2(c.password, c.salt, c.iterations);
        EXPECT_EQ(derived.size(), 64u);
        // python's print adds a newline that commandOutput keeps.
        EXPECT_EQ(hexOf(derived) + "\n", expected) << c.password << "/" << c.iterations;
    }
    EXPECT_NE(pbkdf2("password", "salt", 2), pbkdf2("password", "salt", 3));
    // The library counts 0 rounds as 1.
    EXPECT_EQ(pbkdf2("password", "salt", 0), pbkdf2("password", "salt", 1));
}

TEST(RandomNumberGenerator, FillsExactlyTheBytesAskedFor) {
    OsRandomNumberGenerator random;
    Bytes untouched(8, 0xEE);
    // A zero length must leave the buffer untouched.
    random.generateRandom(untouched.data(), 0);
    EXPECT_EQ(untouched, Bytes(8, 0xEE));
    Bytes first(40, 0);
    Bytes second(40, 0);
    random.generateRandom(first.data(), 32);
    random.generateRandom(second.data(), 32);
    EXPECT_NE(first, second);
    // Only the 32 requested bytes are written; the 8 bytes after them stay zero.
    EXPECT_EQ(Bytes(first.begin() + 32, first.end()), Bytes(8, 0));
}

}  // namespace
}  // namespace velmora
