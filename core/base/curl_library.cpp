#include "core/base/curl_library.hpp"
#include "core/base/loaded_library.hpp"

namespace wyvel {
namespace {

// The global set-up runs once, right after the library opens.
bool take_curl(void* library, CurlLibrary& into) {
    decltype(&::curl_global_init) global_init = nullptr;
    return take_symbol(library, "curl_global_init", global_init) &&
           take_symbol(library, "curl_easy_cleanup", into.easy_cleanup) &&
           take_symbol(library, "curl_easy_getinfo", into.easy_getinfo) &&
           take_symbol(library, "curl_easy_init", into.easy_init) &&
           take_symbol(library, "curl_easy_perform", into.easy_perform) &&
           take_symbol(library, "curl_easy_setopt", into.easy_setopt) &&
           take_symbol(library, "curl_easy_strerror", into.easy_strerror) &&
           take_symbol(library, "curl_getdate", into.getdate) &&
           take_symbol(library, "curl_slist_append", into.slist_append) &&
           take_symbol(library, "curl_slist_free_all", into.slist_free_all) &&
           global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

} // namespace

const CurlLibrary* curl_library() { return opened_library<CurlLibrary>("libcurl.so.4", take_curl); }

} // namespace wyvel
