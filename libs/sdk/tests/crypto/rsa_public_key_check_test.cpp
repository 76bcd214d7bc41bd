/*
 * Checks that isRsaPublicKey accepts only an exact DER RSA public key made by openssl, and rejects
 * a truncated, extended or length-damaged copy, an EC key, symmetric-key-sized blobs and empty
 * input.
 */
#include "crypto/rsa_public_key_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A DER public key that openssl writes from a key it makes with `genpkey`.
Bytes opensslPublicKey(const test::TempFolder& folder, const std::string& algorithm) {
    const std::string key = folder.file("key.pem");
    const std::string der = folder.file("public.der");
    test::commandOutput("openssl genpkey " + algorithm + " -out " + key + " 2>/dev/null && openssl pkey -in " +
                        key + " -pubout -outform DER -out " + der + " 2>/dev/null");
    return test::readBytes(der);
}

TEST(RsaPublicKeyCheckTest, OnlyAWholeRsaPublicKeyPasses) {
    test::TempFolder folder;
    const Bytes rsa = opensslPublicKey(folder, "-algorithm RSA -pkeyopt rsa_keygen_bits:2048");
    ASSERT_FALSE(rsa.empty());
    const Bytes ec = opensslPublicKey(folder, "-algorithm EC -pkeyopt ec_paramgen_curve:P-384");
    ASSERT_FALSE(ec.empty());

    Bytes longer = rsa;
    longer.push_back(0);
    Bytes flipped = rsa;
    flipped[1] ^= 0x40;  // the outer length no longer fits
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"RSA public key", rsa},
        {"cut short", Bytes(rsa.begin(), rsa.end() - 1)},
        {"one byte more", longer},
        {"damaged length", flipped},
        {"an EC public key", ec},
        {"a 32-byte symmetric key", Bytes(32, 0x5a)},
        {"a 16-byte link handle", Bytes(16, 0x01)},
        {"nothing", {}},
    };
    for (const auto& [name, bytes] : cases) {
        // Each case must pass exactly when it equals the untouched RSA key.
        EXPECT_EQ(isRsaPublicKey(bytes), bytes == rsa) << name;
    }
}

}  // namespace
}  // namespace velmora
