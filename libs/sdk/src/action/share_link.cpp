#include "action/share_link.h"

#include "request/link_key.h"

namespace velmora {
namespace {
constexpr std::size_t kHandleLength = 22;
constexpr std::size_t kShortestRest = 25;
constexpr std::int32_t kFileType = 20;
constexpr std::int32_t kFolderType = 21;
}  // namespace

std::optional<ShareLink> parseShareLink(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const auto rest = text.substr(at + marker.size());
    if (rest.size() < kShortestRest || rest[kHandleLength] != '#') return std::nullopt;
    ShareLink link;
    link.type = marker == "/file/" ? kFileType : kFolderType;
    link.handle = decodeLinkText(rest.substr(0, kHandleLength));
    link.key = decodeLinkText(rest.substr(kHandleLength + 1));
    if (link.handle.empty() || link.key.empty()) return std::nullopt;
    return link;
}

std::optional<ShareLink> parseShareLink(std::string_view text) {
    if (auto file = parseShareLink(text, "/file/")) return file;
    return parseShareLink(text, "/folder/");
}

}  // namespace velmora
