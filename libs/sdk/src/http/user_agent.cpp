/*
 * Builds the User-Agent string from the application tag, the SDK version and the system version.
 */
#include "http/user_agent.h"

#include <fmt/format.h>

#include "velmora/sdk_version.h"

namespace velmora {

std::string buildUserAgent(const std::string& applicationTag, const SystemVersion& system) {
    // The space separates the tag from the SDK part. For example, tag "App" gives "App
    // VelmoraSDK/...".
    std::string agent = applicationTag.empty() ? std::string() : applicationTag + " ";
    agent += fmt::format("VelmoraSDK/{} ({}) {}/{}.{}.{}{}", kSdkVersion, kSdkBuildId,
                         system.name, system.major, system.minor, system.build,
                         system.is64Bit ? " (x64)" : " (x86)");
    return agent;
}

}  // namespace velmora
