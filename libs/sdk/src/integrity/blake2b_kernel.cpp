#include "integrity/blake2b_kernel.h"

#include <cryptopp/blake2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <vector>

#include "platform/library_symbols.h"

namespace velmora::blake2b_kernel {
namespace {

// Room for libb2's blake2b_state (a few hundred bytes), aligned as its vector code wants it.
constexpr std::size_t kBlake2bStateRoom = 1024;
// Enough to hash at full speed, little enough to cost well under a millisecond.
constexpr std::size_t kBlake2bSampleLength = 64 * 1024;
// Each candidate's best of this many runs: one run cut short by the scheduler decides nothing.
constexpr int kBlake2bRuns = 3;
constexpr std::size_t kBlake2bDigestLength = 32;

double secondsToHash(const Implementation& candidate, const std::vector<std::uint8_t>& sample) {
    if (!candidate.usable())
        return std::numeric_limits<double>::infinity();
    alignas(64) std::array<std::uint8_t, kBlake2bStateRoom> state{};
    std::array<std::uint8_t, kBlake2bDigestLength> digest{};
    const auto start = std::chrono::steady_clock::now();
    candidate.init(state.data(), digest.size());
    candidate.update(state.data(), sample.data(), sample.size());
    candidate.final(state.data(), digest.data(), digest.size());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Implementation measuredChoice() {
    const std::array<Implementation, 2> candidates{libraryChoice(), portableCode()};
    if (!candidates[1].usable())
        return candidates[0];
    std::vector<std::uint8_t> sample(kBlake2bSampleLength);
    for (std::size_t i = 0; i < sample.size(); ++i)
        sample[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    std::array<double, 2> best{std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::infinity()};
    // Alternated, so that both see the same moments of a busy machine.
    for (int run = 0; run < kBlake2bRuns; ++run) {
        for (std::size_t i = 0; i < candidates.size(); ++i)
            best[i] = std::min(best[i], secondsToHash(candidates[i], sample));
    }
    return candidates[fastest(best)];
}

}  // namespace

Implementation libraryChoice() {
    // The names this program defines itself: their next definition is libb2's.
    return {"library", reinterpret_cast<InitFunction>(nextDefinitionOf("blake2b_init")),
            reinterpret_cast<UpdateFunction>(nextDefinitionOf("blake2b_update")),
            reinterpret_cast<FinalFunction>(nextDefinitionOf("blake2b_final"))};
}

Implementation portableCode() {
    return {"portable", reinterpret_cast<InitFunction>(firstDefinitionOf("blake2b_init_ref")),
            reinterpret_cast<UpdateFunction>(firstDefinitionOf("blake2b_update_ref")),
            reinterpret_cast<FinalFunction>(firstDefinitionOf("blake2b_final_ref"))};
}

const Implementation& chosen() {
    static const Implementation choice = measuredChoice();
    return choice;
}

void digest256(std::span<const std::uint8_t> data, std::uint8_t* digest) {
    const auto& kernel = chosen();
    if (!kernel.usable()) {
        CryptoPP::BLAKE2b hash(false, static_cast<unsigned int>(kBlake2bDigestLength));
        hash.Update(data.data(), data.size());
        hash.Final(digest);
        return;
    }
    alignas(64) std::array<std::uint8_t, kBlake2bStateRoom> state{};
    kernel.init(state.data(), kBlake2bDigestLength);
    kernel.update(state.data(), data.data(), data.size());
    kernel.final(state.data(), digest, kBlake2bDigestLength);
}

std::size_t fastest(std::span<const double> seconds) {
    return static_cast<std::size_t>(std::min_element(seconds.begin(), seconds.end()) -
                                    seconds.begin());
}

}  // namespace velmora::blake2b_kernel

// A failure value as libb2's own: -1. Only reached when no libb2 is loaded, and then librsync,
// which needs it, is not calling.
extern "C" int blake2b_init(void* state, std::size_t outLength) {
    const auto& kernel = velmora::blake2b_kernel::chosen();
    return kernel.usable() ? kernel.init(state, outLength) : -1;
}

extern "C" int blake2b_update(void* state, const void* input, std::size_t length) {
    const auto& kernel = velmora::blake2b_kernel::chosen();
    return kernel.usable() ? kernel.update(state, input, length) : -1;
}

extern "C" int blake2b_final(void* state, void* output, std::size_t outLength) {
    const auto& kernel = velmora::blake2b_kernel::chosen();
    return kernel.usable() ? kernel.final(state, output, outLength) : -1;
}
