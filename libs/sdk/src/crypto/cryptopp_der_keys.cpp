/*
 * DER conversion helpers for Crypto++ keys. Decoding wraps the bytes in a StringSource that pumps
 * all input at once, and the key reads its BER from that source. Encoding appends each key's DER
 * to a fresh byte vector through a VectorSink.
 */
#include "crypto/cryptopp_der_keys.h"

#include <cryptopp/filters.h>

namespace velmora {

void decodePublicKey(CryptoPP::X509PublicKey& key, const uint8_t* der, size_t size) {
    CryptoPP::StringSource source(der, size, true);
    key.BERDecode(source);
}

void decodePrivateKey(CryptoPP::PKCS8PrivateKey& key, const uint8_t* der, size_t size) {
    CryptoPP::StringSource source(der, size, true);
    key.BERDecode(source);
}

DerKeyPair encodeDerKeyPair(const CryptoPP::X509PublicKey& publicKey,
                            const CryptoPP::PKCS8PrivateKey& privateKey) {
    DerKeyPair pair{std::make_unique<CryptoBytes>(), std::make_unique<CryptoBytes>()};
    CryptoPP::VectorSink publicSink(*pair.first);
    publicKey.DEREncode(publicSink);
    CryptoPP::VectorSink privateSink(*pair.second);
    privateKey.DEREncode(privateSink);
    return pair;
}

}  // namespace velmora
