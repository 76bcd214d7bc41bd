/*
 * Implements AES key wrap with and without padding over Crypto++, plus the hex, byte-order and
 * single-block AES helpers it is built on. Wrap pads and checks the input, builds the initial
 * value A, then runs 6n steps that each encrypt A joined with one 8-byte part R[i]. Unwrap runs
 * the same steps backwards and then checks A. Every error is thrown through fail as a
 * CryptoPP::Exception, so callers catch it rather than test a return value. The integrity values
 * are kept as hex text and compared through bytesToHex, whose upper-case output matches them.
 */
#include "crypto/aes_key_wrap.h"

#include <cryptopp/aes.h>
#include <cryptopp/cryptlib.h>
#include <cryptopp/misc.h>

#include <cctype>
#include <cstring>

namespace velmora {

namespace {

using CryptoPP::SecByteBlock;

// Wrap works on 64-bit semiblocks: a key of n semiblocks wraps to n + 1.
constexpr size_t kSemiblock = 8;
// Kept as upper-case hex text so that bytesToHex output can be compared with them directly, with
// no byte table.
const char* const kIntegrityValue = "A6A6A6A6A6A6A6A6";
const char* const kPaddedIntegrityPrefix = "A65959A6";

// Being noreturn lets hexdigit2int end on a call to fail without a return statement.
[[noreturn]] void fail(const std::string& message) {
    throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, message);
}

void checkKek(const SecByteBlock& kek) {
    if (kek.size() != 16 && kek.size() != 24 && kek.size() != 32) {
        fail("KEK must be 128, 192 or 256 bits (16, 24 or 32 bytes)");
    }
}

// XORs the step counter t, most significant byte first, into the last 4 bytes of A.
void xorStep(uint8_t* a, uint32_t t) {
    // t never exceeds 32 bits here, so the first 4 bytes of A are untouched. Example: t = 0x0102
    // XORs 0x01 into a[6] and 0x02 into a[7] and leaves a[4] and a[5] as they were.
    for (size_t i = 0; i < 4; ++i) {
        a[4 + i] ^= static_cast<uint8_t>(t >> (24 - 8 * i));
    }
}

SecByteBlock concat(const SecByteBlock& first, const SecByteBlock& second) {
    SecByteBlock joined(first.size() + second.size());
    std::memcpy(joined.data(), first.data(), first.size());
    std::memcpy(joined.data() + first.size(), second.data(), second.size());
    return joined;
}

SecByteBlock slice(const uint8_t* from, size_t size) {
    return SecByteBlock(from, size);
}

}  // namespace

void aesKeyWrap(const SecByteBlock& input, const SecByteBlock& kek, SecByteBlock& output,
                int padding) {
    // padded starts as a copy of the input. With padding on, a 20-byte input grows to 24 (20 + 8 -
    // 4), and CleanGrow zero-fills the added bytes.
    SecByteBlock padded(input.data(), input.size());
    if (input.size() % kSemiblock != 0) {
        if (!padding) {
            fail("key must be a multiple of 64-bit (8 byte) blocks");
        }
        padded.CleanGrow(input.size() + kSemiblock - input.size() % kSemiblock);
    }
    // An empty key would wrap to the bare integrity value, which unwraps to nothing.
    if (padded.empty()) {
        fail("key to wrap must not be empty");
    }
    const size_t n = padded.size() / kSemiblock;
    // Input errors are thrown before the KEK is checked, so a bad key and a bad KEK together
    // report the key.
    checkKek(kek);

    // With padding, A is the prefix followed by the input's length before padding; a 20-byte input
    // gives the length bytes 00 00 00 14.
    SecByteBlock a = padding ? concat(hex2sbb(kPaddedIntegrityPrefix),
                                      uint32ToBytes(static_cast<uint32_t>(input.size())))
                             : hex2sbb(kIntegrityValue);
    // A padded key of 1 to 8 bytes fills a single AES block together with A, so it takes one ECB
    // encryption instead of the rounds: 8 bytes in, 16 out.
    if (padding && n == 1) {
        output = aesEcbEncryptBlock(kek, concat(a, padded));
        return;
    }

    // One keyed cipher serves all 6n steps: keying AES costs more than the block it then
    // encrypts, and every node's key goes through here or the unwrap. `block` is A | R[i].
    CryptoPP::AES::Encryption cipher(kek.data(), kek.size());
    SecByteBlock block(CryptoPP::AES::BLOCKSIZE);
    // The first half of block holds A from step to step; only the second half is reloaded with
    // R[i].
    std::memcpy(block.data(), a.data(), kSemiblock);
    SecByteBlock r(padded);  // R[i] is semiblock i - 1 of r
    for (uint32_t j = 0; j <= 5; ++j) {
        for (size_t i = 1; i <= n; ++i) {
            uint8_t* ri = r.data() + (i - 1) * kSemiblock;
            std::memcpy(block.data() + kSemiblock, ri, kSemiblock);
            cipher.ProcessBlock(block.data());
            // After encryption the first half is the block's upper 64 bits, and XORing t = n*j + i
            // turns it into the next A. t runs from 1 to 6n; with n = 2 it runs 1 to 12.
            xorStep(block.data(), static_cast<uint32_t>(n * j + i));
            std::memcpy(ri, block.data() + kSemiblock, kSemiblock);
        }
    }
    // The result is the final A followed by all of R, 8(n + 1) bytes; a 16-byte key wraps to 24.
    output = concat(slice(block.data(), kSemiblock), r);
}

void aesKeyUnwrap(const SecByteBlock& input, const SecByteBlock& kek, SecByteBlock& output,
                  int padding) {
    if (input.size() % kSemiblock != 0) {
        fail("wrapped key must be a multiple of 64-bit (8 byte) blocks");
    }
    // n = length / 8 - 1 must be at least 1; shorter input holds no key (and 0 would underflow).
    if (input.size() < 2 * kSemiblock) {
        fail("wrapped key must be at least 128 bits (16 bytes)");
    }
    // For example, 24 bytes give n = 2, a 16-byte key.
    const size_t n = input.size() / kSemiblock - 1;
    checkKek(kek);

    SecByteBlock a;
    SecByteBlock r;
    // A 16-byte padded input can only come from the single-block path of the wrap, so one ECB
    // decryption undoes it.
    if (padding && n == 1) {
        const SecByteBlock b = aesEcbDecryptBlock(kek, input);
        a = slice(b.data(), kSemiblock);
        r = slice(b.data() + kSemiblock, kSemiblock);
    } else {
        // As in the wrap, the cipher is keyed once for every step.
        CryptoPP::AES::Decryption cipher(kek.data(), kek.size());
        SecByteBlock block(input.data(), CryptoPP::AES::BLOCKSIZE);  // A | R[i]
        r = slice(input.data() + kSemiblock, n * kSemiblock);
        // j runs from 5 down to 0 and i from n down to 1, the wrap's steps in reverse. t is XORed
        // out of A before each decryption instead of after it.
        for (uint32_t j = 6; j-- > 0;) {
            for (size_t i = n; i >= 1; --i) {
                uint8_t* ri = r.data() + (i - 1) * kSemiblock;
                xorStep(block.data(), static_cast<uint32_t>(n * j + i));
                std::memcpy(block.data() + kSemiblock, ri, kSemiblock);
                cipher.ProcessBlock(block.data());
                std::memcpy(ri, block.data() + kSemiblock, kSemiblock);
            }
        }
        // The loop leaves the recovered A in the first half of block.
        a = slice(block.data(), kSemiblock);
    }

    if (!padding) {
        // Without padding, A must match the initial value exactly, and R is then the key.
        if (bytesToHex(a) != kIntegrityValue) {
            fail("key unwrap failed");
        }
        output = r;
        return;
    }
    if (bytesToHex(slice(a.data(), 4)) != kPaddedIntegrityPrefix) {
        fail("key unwrap failed");
    }
    // m is the length the wrap recorded, big-endian in the last 4 bytes of A. A 20-byte key
    // wrapped with padding unwraps with n = 3 and m = 20, and the 4 trailing bytes are dropped.
    const uint32_t m = (uint32_t{a[4]} << 24) | (uint32_t{a[5]} << 16) | (uint32_t{a[6]} << 8) | a[7];
    if (m > kSemiblock * n) {
        fail("message too long");
    }
    output = slice(r.data(), m);
}

CryptoPP::SecByteBlock hex2sbb(const std::string& text) {
    if (text.size() % 2 != 0) {
        fail("hex2sbb: odd number of hex digits");
    }
    SecByteBlock bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char high = text[2 * i];
        const char low = text[2 * i + 1];
        // Both digits are checked before conversion, so hexdigit2int's own failure is never
        // reached from here. The unsigned char cast keeps isxdigit defined for bytes above 127.
        if (!std::isxdigit(static_cast<unsigned char>(high)) ||
            !std::isxdigit(static_cast<unsigned char>(low))) {
            fail(std::string("hex2sbb: non-hexdigit '") + high + low + "' in input");
        }
        // For example, "0aFf" gives the bytes 0x0A and 0xFF.
        bytes[i] = static_cast<uint8_t>(hexdigit2int(high) << 4 | hexdigit2int(low));
    }
    return bytes;
}

int hexdigit2int(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    fail("hexdigit2int: bad hex digit");
}

std::string bytesToHex(const CryptoPP::SecByteBlock& bytes) {
    // Upper case, so the result compares equal to the upper-case integrity constants.
    static const char* const kDigits = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

CryptoPP::SecByteBlock uint32ToBytes(uint32_t value) {
    SecByteBlock bytes(4);
    for (size_t i = 0; i < 4; ++i) {
        // For example, 20 becomes 00 00 00 14.
        bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
    return bytes;
}

// Reads only the first 16 bytes of block, and keys a new cipher on each call.
CryptoPP::SecByteBlock aesEcbEncryptBlock(const SecByteBlock& kek, const SecByteBlock& block) {
    CryptoPP::AES::Encryption cipher(kek.data(), kek.size());
    SecByteBlock out(CryptoPP::AES::BLOCKSIZE);
    cipher.ProcessBlock(block.data(), out.data());
    return out;
}

CryptoPP::SecByteBlock aesEcbDecryptBlock(const SecByteBlock& kek, const SecByteBlock& block) {
    CryptoPP::AES::Decryption cipher(kek.data(), kek.size());
    SecByteBlock out(CryptoPP::AES::BLOCKSIZE);
    cipher.ProcessBlock(block.data(), out.data());
    return out;
}

}  // namespace velmora
