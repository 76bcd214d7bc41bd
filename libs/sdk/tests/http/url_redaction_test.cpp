/*
 * Checks redactUrl against a table of texts: the values of the s and link query parameters become
 * [redacted] wherever they appear, while other parameters, names that only end in those letters,
 * fragments and the surrounding text stay as they were.
 */
#include "http/url_redaction.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(UrlRedaction, SessionAndLinkValuesAreHidden) {
    struct Case {
        const char* text;
        const char* redacted;
    };
    // The rows cover a parameter placed first or last, a fragment after the value, an HTTP request
    // line, a bare &link= outside any URL, an empty value (s= gives s=[redacted]) and texts with
    // no URL, including the empty one.
    const Case cases[] = {
        {"https://h/api?v=108030&s=SECRET", "https://h/api?v=108030&s=[redacted]"},
        {"https://h/api?s=SECRET&v=1", "https://h/api?s=[redacted]&v=1"},
        {"https://h/api?link=L1NK#frag", "https://h/api?link=[redacted]#frag"},
        {"POST /api?v=1&s=abc HTTP/1.1", "POST /api?v=1&s=[redacted] HTTP/1.1"},
        {"'https://h/?s=abc' and &link=x", "'https://h/?s=[redacted]' and &link=[redacted]"},
        {"https://h/api?pass=1&ids=2&slink=3", "https://h/api?pass=1&ids=2&slink=3"},
        {"https://h/api?s=", "https://h/api?s=[redacted]"},
        // Session strings and link sessions are URL-safe Base64: "-" and "_" belong to the value.
        {"https://h/api?a=test&s=q-9_Zx-_ AND more", "https://h/api?a=test&s=[redacted] AND more"},
        {"https://h/api?a=test&link=-_8BAgME-w", "https://h/api?a=test&link=[redacted]"},
        {"URL: https://h/api?s=Ab_-cD&a=test", "URL: https://h/api?s=[redacted]&a=test"},
        {"no url here", "no url here"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The input text is printed on failure so the failing row can be found.
        EXPECT_EQ(redactUrl(c.text), c.redacted) << c.text;
    }
}

}  // namespace
}  // namespace velmora
