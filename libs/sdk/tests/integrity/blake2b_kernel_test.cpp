/*
 * Checks the BLAKE2b-256 implementations the SDK can choose from. Each usable candidate, the
 * chosen one and the global blake2b_* entry points must give Crypto++'s digest, whether the data
 * arrives in one piece or in several. The global names must resolve to this program's definitions
 * while the library's own function stays reachable. The selection must pick the lowest measured
 * time.
 */
#include "integrity/blake2b_kernel.h"

#include <cryptopp/blake2.h>
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "hash_oracle.h"
#include "platform/library_symbols.h"

namespace velmora {
namespace {

constexpr std::size_t kDigest = 32;

// Drives one kernel through its init, update and final pointers on a zeroed, 64-byte-aligned
// 1024-byte state buffer, and expects every call to return 0.
std::vector<std::uint8_t> digestThrough(const blake2b_kernel::Implementation& kernel,
                                        const std::vector<std::uint8_t>& data, std::size_t pieces) {
    alignas(64) std::array<std::uint8_t, 1024> state{};
    std::vector<std::uint8_t> digest(kDigest);
    EXPECT_EQ(kernel.init(state.data(), kDigest), 0);
    // In pieces, as a stream arrives: the state carries over between updates.
    const std::size_t step = data.size() / pieces + 1;
    for (std::size_t at = 0; at < data.size(); at += step)
        EXPECT_EQ(kernel.update(state.data(), data.data() + at, std::min(step, data.size() - at)),
                  0);
    EXPECT_EQ(kernel.final(state.data(), digest.data(), kDigest), 0);
    return digest;
}

// Crypto++'s BLAKE2b is written apart from libb2: an outside oracle for every candidate.
std::vector<std::uint8_t> cryptoppDigest(const std::vector<std::uint8_t>& data) {
    CryptoPP::BLAKE2b hash(false, kDigest);
    hash.Update(data.data(), data.size());
    std::vector<std::uint8_t> digest(kDigest);
    hash.Final(digest.data());
    return digest;
}

// librsync calls its strong sum by these names; the loader must bind them to this program's
// definitions, or librsync keeps libb2's own pick whatever was measured.
TEST(Blake2bKernel, LibrsyncsBlake2bNamesBindToThisProgram) {
    EXPECT_EQ(firstDefinitionOf("blake2b_init"), reinterpret_cast<void*>(&::blake2b_init));
    EXPECT_EQ(firstDefinitionOf("blake2b_update"), reinterpret_cast<void*>(&::blake2b_update));
    EXPECT_EQ(firstDefinitionOf("blake2b_final"), reinterpret_cast<void*>(&::blake2b_final));
    // ...and libb2's own stays reachable behind them.
    const auto library = blake2b_kernel::libraryChoice();
    ASSERT_TRUE(library.usable());
    // A different update pointer shows that the library choice reaches the library's own function
    // and not this program's definition of the same name.
    EXPECT_NE(reinterpret_cast<void*>(library.update), reinterpret_cast<void*>(&::blake2b_update));
}

TEST(Blake2bKernel, EveryCandidateAndTheChoiceGiveTheSameDigests) {
    const auto library = blake2b_kernel::libraryChoice();
    const auto portable = blake2b_kernel::portableCode();
    const auto& chosen = blake2b_kernel::chosen();
    ASSERT_TRUE(library.usable());
    ASSERT_TRUE(chosen.usable());
    EXPECT_TRUE(chosen.update == library.update || chosen.update == portable.update);
    // Calls through the global names, the same ones librsync binds to, so the digest the signature
    // code gets is checked too.
    const blake2b_kernel::Implementation forwarded{"forwarded", &::blake2b_init, &::blake2b_update,
                                                   &::blake2b_final};
    // The sizes include empty input, the edges of the 128-byte BLAKE2b block (127, 128, 129) and a
    // length past 1 MiB that is not block aligned.
    for (std::size_t size : {0u, 1u, 127u, 128u, 129u, 1000u, 1048576u + 3u}) {
        SCOPED_TRACE(size);
        const auto data = test::fileContent(size, static_cast<std::uint32_t>(size) + 5);
        const auto expected = cryptoppDigest(data);
        for (const auto* kernel : {&library, &portable, &chosen, &forwarded}) {
            // A candidate that is not usable on this machine is skipped rather than failing the
            // test.
            if (!kernel->usable())
                continue;
            SCOPED_TRACE(kernel->name);
            EXPECT_EQ(digestThrough(*kernel, data, 1), expected);
            EXPECT_EQ(digestThrough(*kernel, data, 7), expected);
        }
        std::vector<std::uint8_t> oneShot(kDigest);
        blake2b_kernel::digest256(data, oneShot.data());
        EXPECT_EQ(oneShot, expected);
    }
}

TEST(Blake2bKernel, TheFastestMeasurementWins) {
    constexpr double never = std::numeric_limits<double>::infinity();
    const struct {
        std::array<double, 2> seconds;
        std::size_t expected;
    } cases[] = {{{0.002, 0.001}, 1}, {{0.001, 0.002}, 0}, {{0.001, 0.001}, 0},
                 {{0.001, never}, 0}, {{never, 0.003}, 1}, {{never, never}, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(blake2b_kernel::fastest(c.seconds), c.expected)
            << c.seconds[0] << " " << c.seconds[1];
}

}  // namespace
}  // namespace velmora
