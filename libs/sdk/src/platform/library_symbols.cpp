/*
 * Thin wrappers over dlsym, using the RTLD_NEXT and RTLD_DEFAULT pseudo-handles.
 */
#include "platform/library_symbols.h"

#include <dlfcn.h>

namespace velmora {

void* nextDefinitionOf(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

void* firstDefinitionOf(const char* name) {
    return dlsym(RTLD_DEFAULT, name);
}

}  // namespace velmora
