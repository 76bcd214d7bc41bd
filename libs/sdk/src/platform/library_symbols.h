#pragma once

namespace velmora {

// Functions of the shared libraries this process has loaded, found by name at run time.

// The definition of `name` that the loader would bind to if this program did not define it
// itself: the next one after this program in the loader's search order. Null when no loaded
// library defines it.
void* nextDefinitionOf(const char* name);

// The first definition of `name` in the loader's search order (this program's own, when it
// defines one). Null when none is loaded.
void* firstDefinitionOf(const char* name);

}  // namespace velmora
