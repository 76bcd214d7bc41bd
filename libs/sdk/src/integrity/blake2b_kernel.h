#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// librsync computes every block's strong sum with libb2's BLAKE2b, which it calls by these
// names. This program defines them itself, so the loader binds librsync's calls here, and each
// goes to the libb2 implementation that blake2b_kernel::chosen() measured fastest. Every one
// of libb2's implementations gives the same bytes; they differ only in speed, and libb2's own
// choice (by CPU features alone) is not always its fastest: on some processors its portable
// code hashes at twice the speed of the vector code it picks. The state is libb2's, which
// librsync allocates; these functions only pass it on.
extern "C" {
int blake2b_init(void* state, std::size_t outLength);
int blake2b_update(void* state, const void* input, std::size_t length);
int blake2b_final(void* state, void* output, std::size_t outLength);
}

namespace velmora::blake2b_kernel {

using InitFunction = int (*)(void* state, std::size_t outLength);
using UpdateFunction = int (*)(void* state, const void* input, std::size_t length);
using FinalFunction = int (*)(void* state, void* output, std::size_t outLength);

// One of libb2's BLAKE2b implementations, by its three streaming functions.
struct Implementation {
    const char* name = "none";
    InitFunction init = nullptr;
    UpdateFunction update = nullptr;
    FinalFunction final = nullptr;

    bool usable() const { return init != nullptr && update != nullptr && final != nullptr; }
};

// The candidates: "library", libb2's own pick by CPU features (what librsync would call without
// this file), and "portable", its plain C code. Either is unusable (null functions) when the
// loaded libb2 does not export it.
Implementation libraryChoice();
Implementation portableCode();

// The implementation every call above goes to: of the usable candidates, the one that hashed
// a sample fastest, measured once per process on the first call (a few tenths of a
// millisecond). Unusable only when no libb2 is loaded, and then nothing calls the functions
// above. Safe from any thread.
const Implementation& chosen();

// BLAKE2b with a 32-byte digest, no key, of `data` into `digest`, through chosen() (Crypto++'s
// BLAKE2b when no libb2 is loaded).
void digest256(std::span<const std::uint8_t> data, std::uint8_t* digest);

// The index of the smallest of the measured times (the first of equal ones); `seconds` is not
// empty. An unusable candidate is measured as infinity.
std::size_t fastest(std::span<const double> seconds);

}  // namespace velmora::blake2b_kernel
