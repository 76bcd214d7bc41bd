#pragma once
#include <cryptopp/misc.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora {

// Clear keys are overwritten before their memory goes back to the allocator.
inline void wipeKey(std::vector<std::uint8_t>* key) {
    if (key != nullptr && !key->empty()) {
        CryptoPP::SecureWipeBuffer(key->data(), key->size());
    }
}

inline void wipeKey(const std::unique_ptr<std::vector<std::uint8_t>>& key) {
    wipeKey(key.get());
}

// Shared ownership of a clear key that is wiped when the last owner lets it go.
inline std::shared_ptr<std::vector<std::uint8_t>> sharedWipedKey(
    std::unique_ptr<std::vector<std::uint8_t>> key) {
    return std::shared_ptr<std::vector<std::uint8_t>>(key.release(),
                                                      [](std::vector<std::uint8_t>* bytes) {
                                                          wipeKey(bytes);
                                                          delete bytes;
                                                      });
}

}  // namespace velmora
