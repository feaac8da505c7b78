#pragma once
// Where runtimes, tools and Quenlo's builds list come from, and what checks them. A test build
// may point all of it at a stand-in publisher through the file named by WYVEL_PUBLISHERS; a
// release build ignores that file.

#include <filesystem>
#include <string>

namespace wyvel::downloads {

// Base addresses of the publishers: a scheme and host, no trailing slash.
struct ReleaseOrigins {
    std::string node;
    std::string go; // the Go download page lives under /dl
    std::string github;
    std::string github_api;
    std::string mariadb;
    std::string redis;
    std::string raw_content;
    std::string mysql;
    std::string quenlo; // Quenlo's download host: the builds list
    // PHP builds for this platform, listed in /downloads/releases/ and /downloads/qa/. No one
    // publishes Linux builds, so the public value is empty and PHP comes from the system's packages.
    std::string php;
    std::string composer;  // composer.phar and its published digest
    std::string php_source; // the PHP project's site: source archives under /distributions
    std::string xdebug;     // Xdebug's site: source archives under /files
    std::string tunnel_api;   // the tunnel provider's API root, ending in /client/v4
    std::string tunnel_trace; // the tunnel provider's site: the trace page under /cdn-cgi/trace
    std::string mongodb;      // MongoDB's server and Database Tools archives
    std::string mongodb_feed; // MongoDB's Database Tools feed
};

struct Publishers {
    ReleaseOrigins origins;
    std::string builds_key;       // the builds list's minisign public key, base64 of the key file
    std::filesystem::path extra_ca; // a trust bundle used in place of the system's; empty: none
    // The tunnel provider's public resolver, "address:port", which names a zone's name servers.
    std::string tunnel_resolver;
    // Pair calls: the quick tunnels' domain that invites live under, the public STUN host and the
    // relay key service's root; empty keeps the public ones.
    std::string tunnel_domain;
    std::string stun_host;
    std::string relay_api;
    // "address:port" a guest dials for every invite host in place of its name on port 443.
    std::string pair_connect;
    // MongoDB's ASCII-armoured release keys of its 8.0 and 7.0 series; empty where this build
    // holds none, which leaves that series without a download.
    std::string mongodb_8_0_key;
    std::string mongodb_7_0_key;
};

// The public HTTPS roots.
const ReleaseOrigins& release_origins();

// The publishers this run uses: the public ones, or a test build's overrides.
const Publishers& publishers();

// The address of the builds list; its signature is the same with ".sig" appended.
std::string builds_list_url();

} // namespace wyvel::downloads
