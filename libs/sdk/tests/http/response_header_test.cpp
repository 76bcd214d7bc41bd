/*
 * Checks three helpers for parsing response header lines against tables of cases. The first sorts
 * a raw line into a kind. The second splits a field line into a lower-cased name and value. The
 * third turns a length value into a signed 32-bit number, or -1 when the text is not taken.
 */
#include "http/response_header.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// A bare "\r\n" ends the header, while a lone "\n" and a field with no space after its colon count
// as short. A status line is recognised only by an upper-case "HTTP/" prefix, so the lower-case
// form falls through to a field.
TEST(ResponseHeader, LineKinds) {
    struct Case {
        const char* line;
        HeaderLineKind kind;
    };
    const Case cases[] = {
        {"\r\n", HeaderLineKind::kEnd},
        {"\n", HeaderLineKind::kShort},
        {"a: b\r\n", HeaderLineKind::kField},
        {"a:b\r\n", HeaderLineKind::kShort},
        {"HTTP/1.1 200 OK\r\n", HeaderLineKind::kStatusLine},
        {"HTTP/2 500\r\n", HeaderLineKind::kStatusLine},
        {"http/1.1 200 OK\r\n", HeaderLineKind::kField},
        {"Content-Type: x\r\n", HeaderLineKind::kField},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyHeaderLine(c.line), c.kind) << c.line;
    }
}

TEST(ResponseHeader, FieldsAreLowerCasedAndSplitAtTheFirstColonSpace) {
    struct Case {
        const char* line;
        const char* name;  // null: no field
        const char* value;
    };
    // The value is lower-cased as well as the name. The split is at the first ": ", so later
    // colons stay in the value, and a line without ": " gives no field.
    const Case cases[] = {
        {"Content-Type: Application/Octet-Stream\r\n", "content-type", "application/octet-stream"},
        {"X-Time: 12:30: 45\r\n", "x-time", "12:30: 45"},
        {"Empty: \r\n", "empty", ""},
        {"NoSpace:value\r\n", nullptr, nullptr},
        {"Velmora-Original-Content-Length: 5000\r\n", "velmora-original-content-length", "5000"},
    };
    for (const auto& c : cases) {
        auto field = parseHeaderField(c.line);
        if (c.name == nullptr) {
            EXPECT_FALSE(field) << c.line;
            continue;
        }
        ASSERT_TRUE(field) << c.line;
        EXPECT_EQ(field->first, c.name);
        EXPECT_EQ(field->second, c.value);
    }
}

TEST(ResponseHeader, OriginalContentLengthValues) {
    struct Case {
        const char* value;
        std::int32_t length;
    };
    // Only a whole decimal that fits in int32 is taken, and its sign is kept, so "-7" gives -7.
    // Empty text, trailing letters, a leading space, or 2147483648 and above all give -1.
    const Case cases[] = {
        {"5000", 5000},     {"0", 0},           {"", -1},
        {"abc", -1},        {"12abc", -1},      {" 12", -1},
        {"-7", -7},         {"2147483647", 2147483647},
        {"2147483648", -1}, {"99999999999999999999", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseOriginalContentLength(c.value), c.length) << c.value;
    }
}

}  // namespace
}  // namespace velmora
