#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The name an entry is stored under: the given name with every "\" turned into "/". Names come
// from the service's node names, so one that could land outside the folder it is extracted into
// is refused (nothing): an empty name, one that starts with "/" or a drive ("C:"), one with a
// ".." part, and one holding a NUL character. So is a name longer than the format's 65535 bytes.
// Entries are flagged as having UTF-8 names, and readers refuse the whole archive over one
// that is not: each byte that is not part of a valid UTF-8 sequence is written as "%XX" (its
// value in upper-case hex), which keeps distinct names distinct in practice and shows what
// the byte was.
std::optional<std::string> zipEntryName(std::string_view name);

}  // namespace velmora
