/*
 * Thin wrappers over dlopen and dlsym that log the loader's dlerror text on failure and return the
 * result, nullptr included, unchanged.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include "platform/log.h"

namespace zavo::platform {

void* open_library(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    // dlerror() is this thread's text for its last failure.
    if (!handle) log::error("zavo_platform", "cannot load {}: {}", soname, dlerror());  // NOLINT(concurrency-mt-unsafe)
    return handle;
}

void* loaded_library(const char* soname) {
    // With RTLD_NOLOAD, dlopen returns a handle only when the library is already mapped, and it
    // never loads it.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        log::error("zavo_platform", "{} is not loaded: {}", soname, dlerror());  // NOLINT(concurrency-mt-unsafe)
    return handle;
}

void* find_symbol(void* library, const char* soname, const char* name) {
    void* address = dlsym(library, name);
    if (!address)
        log::error("zavo_platform", "{} lacks {}: {}", soname, name, dlerror());  // NOLINT(concurrency-mt-unsafe)
    return address;
}

}  // namespace zavo::platform
