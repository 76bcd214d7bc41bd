#pragma once

namespace velmora {

// Identity of this SDK build, as it introduces itself to the service and in its logs.
inline constexpr const char* kSdkVersion = "2.0.0";
inline constexpr const char* kSdkBuildId = "849564bf";
inline constexpr const char* kSdkBuildType = "RelWithDebInfo";

}  // namespace velmora
