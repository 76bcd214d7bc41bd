#pragma once
#include <string>

#include "platform/system_version.h"

namespace velmora {

// The User-Agent of the SDK's requests: "<tag> " (nothing for an empty tag),
// "VelmoraSDK/<version> (<build id>)", " <system>/<major>.<minor>.<build>", and " (x64)" on a
// 64-bit system or " (x86)" otherwise.
std::string buildUserAgent(const std::string& applicationTag, const SystemVersion& system);

}  // namespace velmora
