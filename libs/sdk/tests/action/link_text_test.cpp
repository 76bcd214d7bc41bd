/*
 * Tests LinkText::parse and LinkText::decode. parse finds a marker in a link, decodes the text
 * after it as a handle and the text after '#' as a key. decode turns standard or URL-safe Base64
 * into bytes. A table of cases drives parse: each row gives the link, the marker, the handle kind
 * and the key rule, plus either the expected bytes or none when the link must be refused. A second
 * test encodes Base64 by hand for several lengths and expects decode to give the same bytes from
 * both alphabets, and nothing for empty or malformed text.
 */
#include "action/link_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = LinkText::Bytes;
using Handle = LinkText::Handle;
using Key = LinkText::Key;

// 16 bytes 0..15 and a key whose standard Base64 holds "+", "/" and "=".
const std::string kHandle22 = "AAECAwQFBgcICQoLDA0ODw";
// 22 Base64 characters carry 132 bits, so they decode to these 16 bytes with 4 bits left over.
const Bytes kHandle16 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const Bytes kKeyBytes = {0xfb, 0xff, 0xbf, 0x01};
const std::string kStandardKey = "+/+/AQ==";
// The same key with '-' and '_' in place of '+' and '/' and with no padding; both forms must
// decode to kKeyBytes.
const std::string kUrlSafeKey = "-_-_AQ";

// One row of the table: handle and key choose the parse rules, and keyBytes is checked only when
// handleBytes is set.
struct Case {
    const char* name;
    std::string link;
    const char* marker;
    Handle handle;
    Key key;
    std::optional<Bytes> handleBytes;  // none: the link is refused
    Bytes keyBytes;
};

// Each row's name is streamed into every assertion, so a failure names its case.
TEST(LinkTextTest, ReadsHandlesAndKeysOrRefusesTheLink) {
    const std::string web = "https://web.example";
    // One character more than kHandle22: public handles of 8 and 22 characters are read, but this
    // one is refused.
    const std::string over23(23, 'A');
    std::string session;
    // 10 groups of 4 Base64 characters, each group 3 bytes, give 30 bytes; text this long is
    // accepted only with Handle::kSession.
    for (int i = 0; i < 10; ++i) session += "BwcH";  // 30 bytes of 7
    const std::vector<Case> cases = {
        {"public handle and standard key", web + "/file/" + kHandle22 + "#" + kStandardKey, "/file/",
         Handle::kPublic, Key::kRequired, kHandle16, kKeyBytes},
        {"URL-safe key without padding", web + "/file/" + kHandle22 + "#" + kUrlSafeKey, "/file/",
         Handle::kPublic, Key::kRequired, kHandle16, kKeyBytes},
        {"node handle of 8 characters", web + "/folder/AAECAwQF#" + kUrlSafeKey, "/folder/",
         Handle::kPublic, Key::kRequired, Bytes{0, 1, 2, 3, 4, 5}, kKeyBytes},
        {"handle of 23 characters", web + "/file/" + over23 + "#" + kUrlSafeKey, "/file/",
         Handle::kPublic, Key::kRequired, std::nullopt, {}},
        {"session text of any length", web + "/new-record/" + session + "#" + kUrlSafeKey,
         "/new-record/", Handle::kSession, Key::kRequired, Bytes(30, 0x07), kKeyBytes},
        {"session text is no public handle", web + "/record/" + session + "#" + kUrlSafeKey,
         "/record/", Handle::kPublic, Key::kRequired, std::nullopt, {}},
        {"# at 21: a cut handle", web + "/inbox/" + kHandle22.substr(0, 21) + "#" + kUrlSafeKey,
         "/inbox/", Handle::kPublic, Key::kOptional, std::nullopt, {}},
        {"# right after the marker", web + "/folder/#" + kUrlSafeKey, "/folder/", Handle::kPublic,
         Key::kRequired, std::nullopt, {}},
        {"nothing after the marker", web + "/file/", "/file/", Handle::kPublic, Key::kRequired,
         std::nullopt, {}},
        {"marker absent", web + "/files/" + kHandle22, "/file/", Handle::kPublic, Key::kRequired,
         std::nullopt, {}},
        {"required key absent", web + "/record/" + kHandle22, "/record/", Handle::kPublic,
         Key::kRequired, std::nullopt, {}},
        {"required key empty", web + "/record/" + kHandle22 + "#", "/record/", Handle::kPublic,
         Key::kRequired, std::nullopt, {}},
        {"key of one character", web + "/record/" + kHandle22 + "#A", "/record/", Handle::kPublic,
         Key::kRequired, std::nullopt, {}},
        {"optional key absent", web + "/inbox/" + kHandle22, "/inbox/", Handle::kPublic,
         Key::kOptional, kHandle16, {}},
        {"optional key empty", web + "/inbox/" + kHandle22 + "#", "/inbox/", Handle::kPublic,
         Key::kOptional, kHandle16, {}},
        {"character outside both alphabets", web + "/file/AAEC!wQF#" + kUrlSafeKey, "/file/",
         Handle::kPublic, Key::kRequired, std::nullopt, {}},
        {"damaged key", web + "/file/" + kHandle22 + "#AQ%3D", "/file/", Handle::kPublic,
         Key::kRequired, std::nullopt, {}},
        {"padding inside the key", web + "/file/" + kHandle22 + "#AQ==AQ", "/file/",
         Handle::kPublic, Key::kRequired, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto parts = LinkText::parse(c.link, c.marker, c.handle, c.key);
        // ASSERT rather than EXPECT: when acceptance differs, the checks below would read an empty
        // optional.
        ASSERT_EQ(parts.has_value(), c.handleBytes.has_value()) << c.name;
        // Refused rows have nothing more to check.
        if (!parts) continue;
        EXPECT_EQ(parts->handle, *c.handleBytes) << c.name;
        EXPECT_EQ(parts->key, c.keyBytes) << c.name;
        // handleText must begin right after the marker: its first occurrence in the link is the
        // marker's position plus the marker's length.
        EXPECT_EQ(c.link.find(parts->handleText), c.link.find(c.marker) + std::string(c.marker).size())
            << c.name;
    }
}

TEST(LinkTextTest, BothAlphabetsDecodeToTheSameBytes) {
    // Every byte value, so that both "+"/"-" and "/"/"_" occur; with and without padding.
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    // Sizes 1, 2 and 3 cover each remainder mod 3, so the text ends in two, one or no '='; 16 and
    // 256 end like 1, and 32 and 255 like 2 and 3.
    for (std::size_t size : {1u, 2u, 3u, 16u, 32u, 255u, 256u}) {
        const Bytes bytes(all.begin(), all.begin() + static_cast<long>(size));
        std::string standard;
        {
            static const char* kAlphabet =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            // bits collects input bits; only its low count bits are still to be written, and
            // higher bits are read through the mask of 63.
            std::uint32_t bits = 0;
            int count = 0;
            for (auto b : bytes) {
                bits = (bits << 8) | b;
                count += 8;
                while (count >= 6) {
                    count -= 6;
                    // Example: byte 0 makes count 8, writes 'A' from the top six bits and leaves
                    // count 2.
                    standard += kAlphabet[(bits >> count) & 63];
                }
            }
            // The last 2 or 4 bits are filled with zeros on the right to form one more character.
            if (count > 0) standard += kAlphabet[(bits << (6 - count)) & 63];
            while (standard.size() % 4 != 0) standard += '=';
        }
        // The URL-safe form swaps '+' for '-' and '/' for '_' and drops the padding.
        std::string urlSafe;
        for (char c : standard) {
            if (c == '+') urlSafe += '-';
            else if (c == '/') urlSafe += '_';
            else if (c != '=') urlSafe += c;
        }
        EXPECT_EQ(LinkText::decode(standard), bytes) << size;
        EXPECT_EQ(LinkText::decode(urlSafe), bytes) << size;
    }
    // Empty text, pure padding and lengths of 1 or 5 cannot be decoded: a single leftover
    // character holds only 6 bits, less than a byte.
    EXPECT_FALSE(LinkText::decode(""));
    EXPECT_FALSE(LinkText::decode("===="));
    EXPECT_FALSE(LinkText::decode("A"));
    EXPECT_FALSE(LinkText::decode("AAAAA"));
}

}  // namespace
}  // namespace velmora
