#pragma once

namespace velmora::test {

// Makes a pure virtual call through the slot the C++ runtime fills with its pure-call hook
// (__cxa_pure_virtual): whatever that hook does happens here. Returns only if the hook does.
void makePureVirtualCall();

}  // namespace velmora::test
