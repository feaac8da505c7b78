#include "core/base/curl_library.hpp"

#include <dlfcn.h>

namespace wyvel {
namespace {

template <class F>
bool take(void* handle, const char* name, F& into) {
    into = reinterpret_cast<F>(::dlsym(handle, name));
    return into != nullptr;
}

const CurlLibrary* open_curl() {
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static CurlLibrary lib;
    decltype(&::curl_global_init) global_init = nullptr;
    const bool all = take(handle, "curl_global_init", global_init) &&
                     take(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
                     take(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
                     take(handle, "curl_easy_init", lib.easy_init) &&
                     take(handle, "curl_easy_perform", lib.easy_perform) &&
                     take(handle, "curl_easy_setopt", lib.easy_setopt) &&
                     take(handle, "curl_easy_strerror", lib.easy_strerror) &&
                     take(handle, "curl_getdate", lib.getdate) &&
                     take(handle, "curl_slist_append", lib.slist_append) &&
                     take(handle, "curl_slist_free_all", lib.slist_free_all);
    if (!all || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &lib;
}

} // namespace

const CurlLibrary* curl_library() {
    static const CurlLibrary* const lib = open_curl();
    return lib;
}

} // namespace wyvel
