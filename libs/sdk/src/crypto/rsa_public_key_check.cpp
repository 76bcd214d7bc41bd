#include "crypto/rsa_public_key_check.h"

#include <cryptopp/filters.h>
#include <cryptopp/rsa.h>

#include "crypto/crypto_failure.h"

namespace velmora {

bool isRsaPublicKey(const std::vector<std::uint8_t>& der) {
    if (der.empty()) {
        return false;
    }
    return catchCryptoFailure(nullptr, [&der] {
        CryptoPP::RSA::PublicKey key;
        CryptoPP::StringSource source(der.data(), der.size(), true);
        key.BERDecode(source);
        // Bytes after the key mean the buffer is something else that starts like a key.
        if (source.MaxRetrievable() != 0) {
            return false;
        }
        return key.Validate(CryptoPP::NullRNG(), 0);
    });
}

}  // namespace velmora
