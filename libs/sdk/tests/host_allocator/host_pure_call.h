#pragma once

namespace velmora::test {

// This test program is also a host with its own C++ runtime pure-call hook
// (__cxa_pure_virtual): a pure virtual call writes kHostPureCallText to stderr and ends the
// process with kHostPureCallExitCode, crash handler or not.
inline constexpr const char* kHostPureCallText = "host: pure virtual call\n";
inline constexpr int kHostPureCallExitCode = 4;

}  // namespace velmora::test
