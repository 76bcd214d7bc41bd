#pragma once
#include <cstdint>

namespace velmora {

// Which loaded module (the executable or a shared library) holds an address. Built for the
// crash handler: after prepareModuleLookup() nothing here allocates or takes a lock that the
// calling thread could already hold (the loader's lock is recursive).

struct ModuleInfo {
    bool found = false;
    // The module's file name (after its last "/"); points into storage that lives as long as
    // the module stays loaded.
    const char* name = "";
    // The module's load bias: its addresses minus this are the addresses of its file, the
    // offsets that addr2line and the build's symbols understand.
    std::uint64_t base = 0;
};

// The value of a module offset that cannot be given.
inline constexpr std::uint64_t kNoModuleOffset = 0xFFFFFFFFFFFFFFFFull;

// Remembers the executable's path (the loader names the main program with an empty text).
// Call once before the lookups, outside any signal handler.
void prepareModuleLookup();

// The first of at most 512 loaded modules whose mapped segments contain `address`; `found`
// is false when none does.
ModuleInfo findModule(std::uint64_t address);

// The executable itself, with the name prepareModuleLookup() stored.
ModuleInfo mainProgram();

// `address` minus the module's base when the module was found and the address lies above
// its base, otherwise kNoModuleOffset.
std::uint64_t moduleOffset(const ModuleInfo& module, std::uint64_t address);

// The file name of a path: what follows its last "/", the whole text when it has none.
const char* fileNameOf(const char* path);

}  // namespace velmora
