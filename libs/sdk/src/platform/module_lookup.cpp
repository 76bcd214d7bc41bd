/*
 * Finds modules by walking the loader's list with dl_iterate_phdr. A Search carries the address in
 * and the result out, and the callback stops at the first module holding the address, or at the
 * very first module for mainProgram. The main program's name comes from the path that
 * prepareModuleLookup stored.
 */
#include "platform/module_lookup.h"

#include <link.h>
#include <unistd.h>

#include <cstring>

namespace velmora {

namespace {

// Caps the walk: past this many modules the search stops without a result.
constexpr int kMaxModules = 512;

// The executable's path, read once before any crash.
char gExecutablePath[4096] = "";

const char* nameOfModule(const dl_phdr_info* info, bool isFirst) {
    // The main program comes first and the loader names it with an empty text.
    if (isFirst || info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
        return fileNameOf(gExecutablePath);
    }
    return fileNameOf(info->dlpi_name);
}

struct Search {
    std::uint64_t address = 0;
    int examined = 0;
    bool firstOnly = false;
    ModuleInfo result;
};

bool containsAddress(const dl_phdr_info* info, std::uint64_t address) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) {
            continue;
        }
        const std::uint64_t start = info->dlpi_addr + segment.p_vaddr;
        // Subtracting before comparing avoids forming start plus size, which could wrap. A segment
        // at 0x1000 of 0x200 bytes holds 0x1000 through 0x11FF.
        if (address >= start && address - start < segment.p_memsz) {
            return true;
        }
    }
    return false;
}

int visitModule(dl_phdr_info* info, size_t /*size*/, void* data) {
    auto* search = static_cast<Search*>(data);
    // Read before the count rises, so that only the first module visited counts as the main
    // program.
    const bool isFirst = search->examined == 0;
    if (++search->examined > kMaxModules) {
        return 1;
    }
    if (search->firstOnly || containsAddress(info, search->address)) {
        search->result = {true, nameOfModule(info, isFirst), info->dlpi_addr};
        return 1;
    }
    return 0;
}

}  // namespace

void prepareModuleLookup() {
    const ssize_t n = ::readlink("/proc/self/exe", gExecutablePath, sizeof(gExecutablePath) - 1);
    // A failed read (n of -1) leaves an empty text, and the buffer keeps its last byte for the
    // terminator.
    gExecutablePath[n > 0 ? n : 0] = '\0';
}

ModuleInfo findModule(std::uint64_t address) {
    Search search;
    search.address = address;
    dl_iterate_phdr(visitModule, &search);
    return search.result;
}

ModuleInfo mainProgram() {
    Search search;
    search.firstOnly = true;
    dl_iterate_phdr(visitModule, &search);
    return search.result;
}

std::uint64_t moduleOffset(const ModuleInfo& module, std::uint64_t address) {
    if (!module.found || address <= module.base) {
        return kNoModuleOffset;
    }
    return address - module.base;
}

const char* fileNameOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

}  // namespace velmora
