#pragma once
// Libraries opened with dlopen on first use, their functions taken by name into typed pointers.

#include <dlfcn.h>

namespace wyvel {

template <class F>
bool take_symbol(void* library, const char* name, F& into) {
    into = reinterpret_cast<F>(::dlsym(library, name));
    return into != nullptr;
}

// `soname` opened once, with `fill` taking its functions into a `Functions`; none when the library
// can't be opened or lacks one of them.
template <class Functions>
const Functions* opened_library(const char* soname, bool (*fill)(void* library, Functions& into)) {
    static const Functions* const opened = [&]() -> const Functions* {
        void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        static Functions functions;
        return fill(library, functions) ? &functions : nullptr;
    }();
    return opened;
}

} // namespace wyvel
