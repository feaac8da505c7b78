#pragma once
// The folder the tensor library was loaded from. Its processor variants sit beside it, in a build
// as once installed, so no build path is compiled in.
#include <dlfcn.h>
#include <link.h>

#include <string>

namespace wyvel_engine {

inline std::string tensor_library_folder() {
    void* handle = ::dlopen("libggml-base.so", RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return {};
    link_map* map = nullptr;
    std::string path;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
    ::dlclose(handle);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace wyvel_engine
