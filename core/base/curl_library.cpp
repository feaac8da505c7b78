#include "core/base/curl_library.hpp"
#include "core/base/loaded_library.hpp"

namespace wyvel {
namespace {

const CurlLibrary* open_curl() {
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static CurlLibrary lib;
    decltype(&::curl_global_init) global_init = nullptr;
    const bool all = take_symbol(handle, "curl_global_init", global_init) &&
                     take_symbol(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
                     take_symbol(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
                     take_symbol(handle, "curl_easy_init", lib.easy_init) &&
                     take_symbol(handle, "curl_easy_perform", lib.easy_perform) &&
                     take_symbol(handle, "curl_easy_setopt", lib.easy_setopt) &&
                     take_symbol(handle, "curl_easy_strerror", lib.easy_strerror) &&
                     take_symbol(handle, "curl_getdate", lib.getdate) &&
                     take_symbol(handle, "curl_slist_append", lib.slist_append) &&
                     take_symbol(handle, "curl_slist_free_all", lib.slist_free_all);
    if (!all || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &lib;
}

} // namespace

const CurlLibrary* curl_library() {
    static const CurlLibrary* const lib = open_curl();
    return lib;
}

} // namespace wyvel
