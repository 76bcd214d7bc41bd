#pragma once

#include <cryptopp/secblock.h>

#include <cstdint>
#include <string>

namespace velmora {

// AES key wrap (RFC 3394) and, with `padding` 1, AES key wrap with padding (RFC 5649), under a
// key-encryption key of 16, 24 or 32 bytes. Every intermediate value lives in a SecByteBlock,
// which wipes its bytes when released.
//
// Failures are thrown as CryptoPP::Exception with one of these messages; `output` is then
// unusable and the caller (the AES provider) turns the throw into a null result:
//   "key must be a multiple of 64-bit (8 byte) blocks"          wrap, padding off
//   "key to wrap must not be empty"                             wrap, empty input
//   "KEK must be 128, 192 or 256 bits (16, 24 or 32 bytes)"     both
//   "wrapped key must be a multiple of 64-bit (8 byte) blocks"  unwrap
//   "wrapped key must be at least 128 bits (16 bytes)"          unwrap, too short to hold a key
//   "key unwrap failed"                                         unwrap, integrity check
//   "message too long"                                          unwrap, padding on
//
// With padding on, unwrap accepts any recorded length up to the unwrapped data and does not
// look at the removed bytes; wrapped keys written by earlier clients rely on nothing more.
void aesKeyWrap(const CryptoPP::SecByteBlock& input, const CryptoPP::SecByteBlock& kek,
                CryptoPP::SecByteBlock& output, int padding);
void aesKeyUnwrap(const CryptoPP::SecByteBlock& input, const CryptoPP::SecByteBlock& kek,
                  CryptoPP::SecByteBlock& output, int padding);

// Hexadecimal text (digits of either case, two per byte, high half first) to bytes. Throws
// "hex2sbb: odd number of hex digits" or "hex2sbb: non-hexdigit '<pair>' in input".
CryptoPP::SecByteBlock hex2sbb(const std::string& text);
// Value 0 to 15 of one hexadecimal digit; throws "hexdigit2int: bad hex digit".
int hexdigit2int(char digit);
// Upper-case hexadecimal text of the bytes.
std::string bytesToHex(const CryptoPP::SecByteBlock& bytes);
// The number as 4 bytes, most significant first.
CryptoPP::SecByteBlock uint32ToBytes(uint32_t value);

// One 16-byte block through AES-ECB under `kek` (its length picks AES-128, -192 or -256).
CryptoPP::SecByteBlock aesEcbEncryptBlock(const CryptoPP::SecByteBlock& kek,
                                          const CryptoPP::SecByteBlock& block);
CryptoPP::SecByteBlock aesEcbDecryptBlock(const CryptoPP::SecByteBlock& kek,
                                          const CryptoPP::SecByteBlock& block);

}  // namespace velmora
