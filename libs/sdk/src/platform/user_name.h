#pragma once
#include <string>

namespace velmora {

// The login name of the process's effective user from the password database; empty when the
// user has no entry there.
std::string currentUserName();

}  // namespace velmora
