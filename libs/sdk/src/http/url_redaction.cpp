/*
 * Copies text and rewrites the values that follow "s=" or "link=" right after a '?' or '&'.
 */
#include "http/url_redaction.h"

#include <array>

namespace velmora {

namespace {

constexpr std::array<std::string_view, 2> kSecretParameters = {"s=", "link="};
constexpr std::string_view kValueEnd = "&#'\" \t\r\n<>";

}  // namespace

std::string redactUrl(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        out.push_back(c);
        ++i;
        if (c != '?' && c != '&') {
            continue;
        }
        for (std::string_view name : kSecretParameters) {
            // The match is exact and case-sensitive, so "?ss=" or "?S=" is left as it is. An empty
            // value is still marked.
            if (text.substr(i).starts_with(name)) {
                out.append(name);
                i += name.size();
                size_t end = text.find_first_of(kValueEnd, i);
                // The ending character is not consumed, so the next pass copies a following '&'
                // and checks the parameter after it. For example, "?s=ab&link=cd" becomes
                // "?s=[redacted]&link=[redacted]".
                i = end == std::string_view::npos ? text.size() : end;
                out.append("[redacted]");
                break;
            }
        }
    }
    return out;
}

}  // namespace velmora
