#pragma once
#include <cstdint>
#include <string_view>

namespace velmora {

// Memory figures of the current process, in bytes, for progress logs (printed as bytes >> 20).
// Synchronous, callable from any thread; 0 when the figure cannot be read, never a failure.
// Read from the kernel's own figures for the process (VmRSS and VmHWM of /proc/self/status),
// the counterparts of the working set and its peak.

// The resident set (working set) now.
uint64_t getCurrentMemoryUsage();

// The highest resident set the process has had.
uint64_t getPeakMemoryUsage();

// The value of the line "<key>:  <n> kB" of a /proc/<pid>/status text, in bytes; 0 when the key
// is missing or its line is not a kB figure.
uint64_t procStatusBytes(std::string_view statusText, std::string_view key);

}  // namespace velmora
