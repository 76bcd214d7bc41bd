#pragma once
#include <string_view>

namespace velmora {

// Whether a remote node's name may become one local path component or one ZIP entry name
// component: not empty, not "." or "..", and without "/", "\" or NUL. Node names come from
// other users (shared folders, share links); a name that fails would place a file outside the
// folder the user chose, so such a node is skipped and counted as a failure.
bool isSafeNodeName(std::string_view name);

}  // namespace velmora
