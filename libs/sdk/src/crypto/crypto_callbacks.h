#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// Callbacks of the crypto layer. A byte result is a new heap vector that the callback owns from
// the moment it is called; null means the operation failed. Key pairs arrive public key first.
using CryptoBytes = std::vector<uint8_t>;
using CryptoBytesCallback = std::function<void(std::unique_ptr<CryptoBytes> result)>;
using CryptoKeyPairCallback =
    std::function<void(std::unique_ptr<CryptoBytes> publicKey, std::unique_ptr<CryptoBytes> privateKey)>;
using CryptoResultCallback = std::function<void(bool result)>;

}  // namespace velmora
