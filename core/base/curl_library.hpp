#pragma once
// libcurl, opened on the first transfer rather than linked: it and the 25 libraries it loads
// (GnuTLS, Kerberos, LDAP, SSH among them) were a quarter of the daemon's time from its start to
// its first answer, for transfers most runs make later or never.

#include <curl/curl.h>

namespace wyvel {

struct CurlLibrary {
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_getdate) getdate = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// Opened and globally set up once; none when either failed.
const CurlLibrary* curl_library();

// Only once `curl_library()` gave the library.
inline const CurlLibrary& curl_lib() { return *curl_library(); }

} // namespace wyvel
