/*
 * Reads a file or folder share link's text through LinkText, requiring a public handle and a key,
 * and labels it with the node type its marker names.
 */
#include "action/share_link.h"

#include "action/link_text.h"

namespace velmora {
namespace {
constexpr std::int32_t kFileType = 20;
constexpr std::int32_t kFolderType = 21;
}  // namespace

std::optional<ShareLink> parseShareLink(std::string_view text, std::string_view marker) {
    auto parts = LinkText::parse(text, marker, LinkText::Handle::kPublic, LinkText::Key::kRequired);
    if (!parts) return std::nullopt;
    // Only the "/file/" marker gives 20; any other marker, "/folder/" included, gives 21.
    return ShareLink{marker == "/file/" ? kFileType : kFolderType, std::move(parts->handle),
                     std::move(parts->key)};
}

std::optional<ShareLink> parseShareLink(std::string_view text) {
    // Text that parses as a file link is never tried as a folder link.
    if (auto file = parseShareLink(text, "/file/")) return file;
    return parseShareLink(text, "/folder/");
}

}  // namespace velmora
