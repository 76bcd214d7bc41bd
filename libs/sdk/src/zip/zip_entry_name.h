#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The name an entry is stored under: the given name with every "\" turned into "/". Names come
// from the service's node names, so one that could land outside the folder it is extracted into
// is refused (nothing): an empty name, one that starts with "/" or a drive ("C:"), one with a
// ".." part, and one holding a NUL character. So is a name longer than the format's 65535 bytes.
std::optional<std::string> zipEntryName(std::string_view name);

}  // namespace velmora
