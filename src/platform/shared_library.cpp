#include "platform/shared_library.h"

#include <dlfcn.h>

#include "platform/log.h"

namespace zavo::platform {

// dlerror() is the loader's text for the last failure of this thread.
// NOLINTBEGIN(concurrency-mt-unsafe)
void* open_library(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) log::error("zavo_platform", "cannot load {}: {}", soname, dlerror());
    return handle;
}

void* find_symbol(void* library, const char* soname, const char* name) {
    void* address = dlsym(library, name);
    if (!address) log::error("zavo_platform", "{} lacks {}: {}", soname, name, dlerror());
    return address;
}
// NOLINTEND(concurrency-mt-unsafe)

}  // namespace zavo::platform
