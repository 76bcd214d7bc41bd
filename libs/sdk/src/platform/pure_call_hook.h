#pragma once

namespace velmora {

// The runtime's pure virtual call hook. By default the C++ runtime ends a pure virtual call in
// std::terminate, where it looks like any other terminate without an exception; with a handler
// set, the call goes to the handler instead, which must not return. Null restores the default.
// Set it before the fault it should see; it is read without a lock. A host program that
// defines the hook (__cxa_pure_virtual) itself keeps its own, and the handler is never called.
using PureCallHandler = void (*)();
void setPureCallHandler(PureCallHandler handler);

}  // namespace velmora
