#pragma once
// Functions of a library opened with dlopen, taken by name into typed pointers.

#include <dlfcn.h>

namespace wyvel {

template <class F>
bool take_symbol(void* library, const char* name, F& into) {
    into = reinterpret_cast<F>(::dlsym(library, name));
    return into != nullptr;
}

} // namespace wyvel
