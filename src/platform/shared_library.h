#pragma once
// Libraries that only a rare task needs (an update's archive and signature)
// are not linked: every library linked is mapped and relocated at every
// start and stays in the UI process all day. Their functions are bound by
// name the first time the task runs:
//
//   #define ZAVO_SODIUM_FUNCTIONS(X) X(sodium_init) X(sodium_bin2base64)
//   struct Sodium { ZAVO_SODIUM_FUNCTIONS(ZAVO_LIBRARY_SLOT) };
//   static const auto sodium = platform::load_library<Sodium>("libsodium.so.23",
//       [](const platform::BoundLibrary& lib, Sodium& f) { return true ZAVO_SODIUM_FUNCTIONS(ZAVO_LIBRARY_BIND); });
//
// Each slot takes its type from the library's own header, so a call that
// does not match it does not compile.
#include <optional>

namespace zavo::platform {

// The library opened (RTLD_NOW | RTLD_LOCAL), or nullptr with the loader's
// text logged. It stays open for the rest of the process.
void* open_library(const char* soname);
// A library that another library has already loaded (RTLD_NOLOAD), or
// nullptr with the loader's text logged.
void* loaded_library(const char* soname);
// The address of `name` in `library`, or nullptr (logged).
void* find_symbol(void* library, const char* soname, const char* name);

// A library bound by name: `f`'s pointer `name` set from the library.
class BoundLibrary {
public:
    BoundLibrary(void* handle, const char* soname) : handle_(handle), soname_(soname) {}
    template <class F>
    bool bind(const char* name, F& slot) const {
        slot = reinterpret_cast<F>(find_symbol(handle_, soname_, name));
        return slot != nullptr;
    }

private:
    void* handle_;
    const char* soname_;
};

// Opens `soname` and fills a `Functions` with `bind_all(library, functions)`;
// nothing when the library or one of its functions is missing.
template <class Functions, class BindAll>
std::optional<Functions> load_library(const char* soname, BindAll bind_all) {
    void* handle = open_library(soname);
    if (!handle) return std::nullopt;
    const BoundLibrary library(handle, soname);
    Functions functions;
    if (!bind_all(library, functions)) return std::nullopt;
    return functions;
}

}  // namespace zavo::platform

// A function pointer named and typed as the library's function.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a name in a declaration
#define ZAVO_LIBRARY_SLOT(name) decltype(&::name) name = nullptr;
// One more function bound, in a chain that starts with `true`.
#define ZAVO_LIBRARY_BIND(name) &&lib.bind(#name, f.name)
