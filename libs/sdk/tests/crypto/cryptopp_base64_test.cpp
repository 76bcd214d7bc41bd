/*
 * Tests CryptoppBase64 through the Base64 interface: standard and URL-safe encoding and decoding
 * of the RFC 4648 examples, the characters where the two alphabets differ, output lengths,
 * truncation at the caller's capacity, skipping of foreign characters, and the whole-text forms.
 * encodeWith and decodeWith call one member through a pointer into a buffer of the given capacity,
 * then shrink that buffer to the count the call returned.
 */
#include "crypto/cryptopp_base64.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace velmora {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string encodeWith(std::size_t (Base64::*op)(const std::uint8_t*, std::size_t, char*,
                                                 std::size_t),
                       const std::vector<std::uint8_t>& data, std::size_t capacity) {
    CryptoppBase64 base64;
    std::string out(capacity, '\0');
    out.resize((base64.*op)(data.data(), data.size(), out.data(), out.size()));
    return out;
}

std::vector<std::uint8_t> decodeWith(std::size_t (Base64::*op)(const char*, std::uint8_t*,
                                                               std::size_t),
                                     const std::string& text, std::size_t capacity) {
    CryptoppBase64 base64;
    std::vector<std::uint8_t> out(capacity);
    // decode takes no length, so the text is passed NUL-terminated through c_str.
    out.resize((base64.*op)(text.c_str(), out.data(), out.size()));
    return out;
}

// RFC 4648, section 10.
TEST(CryptoppBase64, RfcTestVectors) {
    const struct {
        const char* data;
        const char* standard;
        const char* urlSafe;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    // URL-safe output drops the '=' padding, so "f" becomes "Zg" rather than "Zg==".
    for (const auto& c : cases) {
        const auto data = bytesOf(c.data);
        EXPECT_EQ(encodeWith(&Base64::encode, data, 64), c.standard);
        EXPECT_EQ(encodeWith(&Base64::encodeUrlSafe, data, 64), c.urlSafe);
        EXPECT_EQ(decodeWith(&Base64::decode, c.standard, 64), data);
        EXPECT_EQ(decodeWith(&Base64::decodeUrlSafe, c.urlSafe, 64), data);
        EXPECT_EQ(decodeWith(&Base64::decodeUrlSafe, c.standard, 64), data);  // "=" is skipped
    }
}

TEST(CryptoppBase64, AlphabetsDifferOnlyInTheirLastTwoCharacters) {
    const std::vector<std::uint8_t> ff = {0xFF};
    EXPECT_EQ(encodeWith(&Base64::encode, ff, 8), "/w==");
    EXPECT_EQ(encodeWith(&Base64::encodeUrlSafe, ff, 8), "_w");
    EXPECT_EQ(decodeWith(&Base64::decodeUrlSafe, "_w", 8), ff);
    EXPECT_EQ(decodeWith(&Base64::decode, "/w==", 8), ff);
    // "_" is foreign to the standard alphabet and one "w" does not fill a byte.
    EXPECT_TRUE(decodeWith(&Base64::decode, "_w", 8).empty());
    // These three bytes split into four 6-bit groups, each equal to 62, the first of the two
    // values where the alphabets differ.
    const std::vector<std::uint8_t> all = {0xFB, 0xEF, 0xBE};
    EXPECT_EQ(encodeWith(&Base64::encode, all, 8), "++++");
    EXPECT_EQ(encodeWith(&Base64::encodeUrlSafe, all, 8), "----");
}

TEST(CryptoppBase64, UrlSafeLengthIsCeilingOfFourThirds) {
    // Without padding the length is ceil(4n/3): 8 bytes give 32/3, which rounds up to 11, while 6
    // bytes fill exactly 8.
    const struct {
        std::size_t bytes;
        std::size_t characters;
    } cases[] = {{6, 8}, {8, 11}, {16, 22}, {32, 43}, {64, 86}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> data(c.bytes);
        // The uint8_t counter wraps past 255, so the data runs through high values. A capacity of
        // 2n always fits the encoded text.
        std::iota(data.begin(), data.end(), std::uint8_t{200});
        const std::string text = encodeWith(&Base64::encodeUrlSafe, data, 2 * c.bytes);
        EXPECT_EQ(text.size(), c.characters) << c.bytes;
        // Decoding into exactly n bytes must restore the data.
        EXPECT_EQ(decodeWith(&Base64::decodeUrlSafe, text, c.bytes), data);
    }
}

TEST(CryptoppBase64, OutputBeyondTheCapacityIsDropped) {
    // 12 characters decode to 9 bytes; an 8-byte buffer keeps the first 8.
    const auto decoded = decodeWith(&Base64::decodeUrlSafe, "AQIDBAUGBwgJ", 8);
    EXPECT_EQ(decoded, std::vector<std::uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}));
    // Encoding also stops at the capacity: 5 keeps the first five characters of "Zm9vYmFy", and 0
    // keeps none.
    EXPECT_EQ(encodeWith(&Base64::encode, bytesOf("foobar"), 5), "Zm9vY");
    EXPECT_EQ(encodeWith(&Base64::encode, bytesOf("foobar"), 0), "");
}

TEST(CryptoppBase64, DecodersSkipForeignCharacters) {
    const auto foobar = bytesOf("foobar");
    // Newlines, spaces, carriage returns and tabs are dropped, and both decoders give the same
    // bytes.
    for (const char* text : {"Zm9v\nYmFy", " Zm 9v\r\nYm Fy ", "Zm9v\tYmFy\n"}) {
        EXPECT_EQ(decodeWith(&Base64::decode, text, 16), foobar) << text;
        EXPECT_EQ(decodeWith(&Base64::decodeUrlSafe, text, 16), foobar) << text;
    }
    // Text with no alphabet characters decodes to nothing, and a null text gives 0 bytes.
    EXPECT_TRUE(decodeWith(&Base64::decode, "!!!*", 16).empty());
    CryptoppBase64 base64;
    std::uint8_t out[4];
    EXPECT_EQ(base64.decode(nullptr, out, sizeof out), 0u);
}

TEST(CryptoppBase64, WholeTextForms) {
    CryptoppBase64 base64;
    const auto data = bytesOf("fooba");
    // The whole-text forms size their own results, so no capacity is passed.
    EXPECT_EQ(base64.encodeText(data.data(), data.size()), "Zm9vYmE=");
    EXPECT_EQ(base64.encodeUrlSafeText(data.data(), data.size()), "Zm9vYmE");
    EXPECT_EQ(base64.decodeText("Zm9vYmE="), data);
    EXPECT_EQ(base64.decodeUrlSafeText("Zm9vYmE"), data);
    // 22 characters carry 132 bits, which is 16 whole bytes with 4 bits left over.
    EXPECT_EQ(base64.decodeUrlSafeText("AAAAAAAAAAAAAAAAAAAAAA").size(), 16u);
}

}  // namespace
}  // namespace velmora
