#pragma once

#include <cryptopp/asn.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "crypto/crypto_callbacks.h"

namespace velmora {

// DER key encoding shared by the RSA and ECDSA providers. Both throw the crypto library's
// exceptions; callers catch them at their boundary.

// Decode `size` bytes of DER into `key`: an X.509 SubjectPublicKeyInfo, or a PKCS#8
// PrivateKeyInfo. (An RSA private key is both kinds, hence two names.)
void decodePublicKey(CryptoPP::X509PublicKey& key, const uint8_t* der, size_t size);
void decodePrivateKey(CryptoPP::PKCS8PrivateKey& key, const uint8_t* der, size_t size);

using DerKeyPair = std::pair<std::unique_ptr<CryptoBytes>, std::unique_ptr<CryptoBytes>>;
// The public key's DER (X.509), then the private key's (PKCS#8).
DerKeyPair encodeDerKeyPair(const CryptoPP::X509PublicKey& publicKey,
                            const CryptoPP::PKCS8PrivateKey& privateKey);

}  // namespace velmora
