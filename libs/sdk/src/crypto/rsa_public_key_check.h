#pragma once
#include <cstdint>
#include <vector>

namespace velmora {

// Whether `der` is exactly one DER X.509 SubjectPublicKeyInfo of an RSA key with a sane
// modulus and exponent: what a key must be before anything is encrypted to it. Synchronous,
// callable on any thread; never throws.
bool isRsaPublicKey(const std::vector<std::uint8_t>& der);

}  // namespace velmora
