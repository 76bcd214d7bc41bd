/*
 * Reads handles and keys back out of link text. after locates the marker, parse splits on '#' and
 * checks the handle length and whether a key is present, and decode checks each Base64 part before
 * decoding it.
 */
#include "action/link_text.h"

#include "request/link_key.h"

namespace velmora {
namespace {

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '-' || c == '_';
}

}  // namespace

std::optional<std::string_view> LinkText::after(std::string_view link, std::string_view marker) {
    const auto at = link.find(marker);
    // Also none when the marker ends the link: "a/inbox/" has nothing after it.
    if (at == std::string_view::npos || at + marker.size() >= link.size()) {
        return std::nullopt;
    }
    return link.substr(at + marker.size());
}

std::optional<LinkText::Bytes> LinkText::decode(std::string_view text) {
    std::size_t length = text.size();
    // Up to two trailing '=' are set aside. Example: "QQ==" is checked as "QQ", length 2, which
    // passes the length rule. A third '=' then fails the character test.
    for (int padding = 0; padding < 2 && length > 0 && text[length - 1] == '='; ++padding) {
        --length;
    }
    if (length == 0) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (!isBase64Character(text[i])) {
            return std::nullopt;
        }
    }
    // One character past a whole group carries only 6 bits: no byte string ends that way, so
    // the text was cut or damaged.
    if (length % 4 == 1) {
        return std::nullopt;
    }
    // Decoding is given the whole text, padding included; an empty result is refused.
    auto bytes = decodeLinkText(text);
    if (bytes.empty()) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<LinkText::Parts> LinkText::parse(std::string_view link, std::string_view marker,
                                               Handle handle, Key key) {
    const auto rest = after(link, marker);
    if (!rest) {
        return std::nullopt;
    }
    const auto hash = rest->find('#');
    // A leading '#' means there is no handle. A missing '#' is accepted only when the key is
    // optional.
    if (hash == 0 || (hash == std::string_view::npos && key == Key::kRequired)) {
        return std::nullopt;
    }
    const std::string_view handleText = rest->substr(0, hash);
    // Example: a 23-character public handle is refused before decoding; session handles have no
    // limit.
    if (handle == Handle::kPublic && handleText.size() > kMaxHandleLength) {
        return std::nullopt;
    }
    auto handleBytes = decode(handleText);
    if (!handleBytes) {
        return std::nullopt;
    }
    Parts parts{std::string(handleText), std::move(*handleBytes), {}};
    const std::string_view keyText =
        hash == std::string_view::npos ? std::string_view() : rest->substr(hash + 1);
    // With an optional key, both "h" and "h#" reach here and yield a handle alone.
    if (keyText.empty()) {
        if (key == Key::kRequired) {
            return std::nullopt;
        }
        return parts;
    }
    auto keyBytes = decode(keyText);
    if (!keyBytes) {
        return std::nullopt;
    }
    parts.key = std::move(*keyBytes);
    return parts;
}

}  // namespace velmora
