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

// Makes the allocator serve each block of 16 MiB or more (a whole tree's answer, the response
// buffer that carried it) from a mapping of its own, handed back to the system once freed.
// Without it glibc raises that bound, up to 32 MiB, each time such a block is freed, and later
// ones come from the heap of the thread that asks: freed there, they stay resident, and the
// other threads do not reuse them. Free space at the top of a heap past 2 MiB is handed back.
// Process-wide, idempotent; for the start of a session.
void keepLargeBlocksOutOfTheHeaps();

// The value of the line "<key>:  <n> kB" of a /proc/<pid>/status text, in bytes; 0 when the key
// is missing or its line is not a kB figure.
uint64_t procStatusBytes(std::string_view statusText, std::string_view key);

}  // namespace velmora
