#pragma once
#include <cstdint>

namespace velmora {

// The id of this process.
std::uint32_t currentProcessId();

// False only when no process with this id exists now. A process of another user counts as
// running (the system will not say more about it), and so does any id that cannot be asked
// about: callers use this to keep what might still be in use.
bool processMayBeRunning(std::uint32_t id);

}  // namespace velmora
