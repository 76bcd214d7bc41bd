#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/crypto_callbacks.h"

namespace velmora {

class CryptoModule;

// The layout of every self-contained encrypted payload (metadata, attributes, protected RSA
// private keys): a 12-byte nonce, the AES-256-GCM ciphertext (as long as the plaintext) and the
// 16-byte tag, with no additional authenticated data.
inline constexpr std::size_t kGcmNonceLength = 12;
inline constexpr std::size_t kGcmTagLength = 16;

// Encrypts `size` bytes under the 32-byte `key` with a fresh random nonce and delivers the blob,
// or null when the cipher delivers nothing. Inputs must stay alive until the callback has run;
// the nonce belongs to the operation. The callback comes from the module's result task manager.
void sealGcmBlob(CryptoModule& module, const std::uint8_t* data, std::size_t size,
                 const std::uint8_t* key, CryptoBytesCallback callback);

// Opens a blob of `size` > 12 bytes: the plaintext, or null when the tag does not verify
// (wrong key, altered or truncated blob).
void openGcmBlob(CryptoModule& module, const std::uint8_t* blob, std::size_t size,
                 const std::uint8_t* key, CryptoBytesCallback callback);

}  // namespace velmora
