#pragma once
#include <string_view>

namespace velmora {

// The text of the wire schema file `fileName` (e.g. "update.fbs"), embedded at build time;
// empty when no such schema exists.
std::string_view schemaText(std::string_view fileName);

}  // namespace velmora
