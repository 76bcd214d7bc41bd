#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The parts of a share, inbox or record link that an action reads back: the text after a
// marker ("/file/", "/inbox/", ...) holds a handle, then optionally "#" and a key. Handles and
// keys are Base64 in either alphabet, with or without padding (links built here carry the
// standard one, links built by the service the URL-safe one).
//
// Every rule refuses rather than guesses: text outside both alphabets, a Base64 length that no
// byte string has, an empty decoding or an over-long public handle make the link unusable.
// Synchronous and stateless; callable on any thread.
class LinkText {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Public handles are at most 22 characters (16 bytes); shorter ones are node handles.
    static constexpr std::size_t kMaxHandleLength = 22;

    struct Parts {
        std::string handleText;
        Bytes handle;
        // Empty when the link carries no key.
        Bytes key;
    };

    // How long the handle before "#" may be.
    enum class Handle {
        kPublic,   // a public handle: 1 to kMaxHandleLength characters
        kSession,  // a link session's text: any length the service chose
    };
    // Whether the "#" and a key after it must be there.
    enum class Key { kRequired, kOptional };

    // The rest after the first occurrence of `marker`; none when the marker is absent or
    // nothing follows it.
    static std::optional<std::string_view> after(std::string_view link, std::string_view marker);
    // The handle and key of `link` after `marker`; none when the link does not have that form.
    // With a required key, "#" must follow at least one handle character and a key must follow
    // it; with an optional key, a link without "#" is a handle alone, and an empty key after "#"
    // reads as no key.
    static std::optional<Parts> parse(std::string_view link, std::string_view marker, Handle handle,
                                      Key key);
    // The bytes of a handle or key text; none for an empty text, a character outside both
    // alphabets, padding anywhere but at the end, or a length no byte string encodes to.
    static std::optional<Bytes> decode(std::string_view text);
};

}  // namespace velmora
