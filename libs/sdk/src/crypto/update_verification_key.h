#pragma once
#include <cstdint>
#include <vector>

namespace velmora {

// The public key that update signatures are checked against: the DER SubjectPublicKeyInfo of a
// P-384 key (120 bytes), taken from the deployment setting `updateKey` (hex). Empty, after an
// error log line, when the setting is empty or not hexadecimal: no update then verifies.
std::vector<std::uint8_t> updateVerificationKey();

}  // namespace velmora
