#pragma once
// The daemon's own certificate authority for the local top-level domain: made once per data
// folder, then loaded; it issues a leaf certificate per host name, stored in the certs folder and
// cached for the daemon's run.

#include "core/ca/ca_error.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace wyvel::ca {

template <class T>
using CaResult = std::expected<T, CaError>;

// The signing key and certificate of the authority (OpenSSL objects, see certified_key.hpp).
struct Issuer;
// A leaf chain in DER (leaf first, then the authority) with its private key, shared with the
// TLS layer.
struct CertifiedKey;
using CertifiedKeyPtr = std::shared_ptr<const CertifiedKey>;

inline constexpr std::int64_t ca_lifetime_seconds = 315'360'000;   // 3650 days
inline constexpr std::int64_t leaf_lifetime_seconds = 34'300'800;  // 397 days
// A stored or cached leaf is replaced once it has this little time left.
inline constexpr std::int64_t renew_before_seconds = 2'592'000;    // 30 days
// Leaves of names no site uses are kept up to this many, newest first: any name under the tld
// gets a leaf on its first handshake, so the folder would grow with every name a client sends.
inline constexpr std::size_t unused_leaves_kept = 300;

struct LocalCa {
    std::string tld;       // without a leading dot
    std::string ca_pem;    // "wyvel-ca.pem" exactly as read
    std::shared_ptr<const Issuer> issuer;
    std::filesystem::path certs_dir;

    struct CacheEntry {
        CertifiedKeyPtr key;
        std::int64_t expiry = 0;  // Unix seconds
    };
    // Never held while a certificate is issued or its files are read.
    mutable std::shared_mutex cache_lock;
    mutable std::map<std::string, CacheEntry, std::less<>> cache;
    // Issuing for one host runs alone, so no reader sees a key from one issue and a chain from
    // another. Hosts share these by hash; a shared stripe only costs a short wait.
    mutable std::array<std::mutex, 32> issue_locks;
    // Leaves served from memory at most; the one closest to its end makes room.
    std::size_t cache_limit = 512;
    // Leaves written since the start, so an upkeep knows when the folder has grown.
    mutable std::atomic<std::uint64_t> leaves_written{0};
};

struct SiteCertificate {
    std::string chain_pem;  // the leaf's PEM block followed by ca_pem
    std::string key_pem;
};

// The current time in Unix seconds.
std::int64_t unix_now();

// Loads the authority from `ca_dir` ("wyvel-ca.pem", "wyvel-ca.key"), making it first when either
// file is missing. Both folders are made private to the user.
CaResult<std::shared_ptr<const LocalCa>> create_ca(const std::filesystem::path& ca_dir,
                                                   const std::filesystem::path& certs_dir, std::string tld,
                                                   std::int64_t now = unix_now());

// The stored certificate of `host` while it has more than 30 days left and still ends with this
// authority, else a new one (a new key too), stored as HOST.pem, HOST.key and HOST.expires.
// `host` must be a host name; it is not checked against the tld.
CaResult<SiteCertificate> issue_site_certificate(const LocalCa& ca, std::string_view host,
                                                 std::int64_t now = unix_now());

// The cache-fronted lookup of a handshake: the server name is normalised and must lie under the
// tld. The bare tld is refused: its leaf would name "*.tld" and so be valid for every site.
CaResult<CertifiedKeyPtr> certificate_for_server_name(const LocalCa& ca, std::string_view server_name,
                                                      std::int64_t now = unix_now());

// Removes the stored leaves (HOST.pem, .key, .expires) of hosts not in `in_use` beyond the `keep`
// most recently written, and drops them from the cache. Answers how many hosts went. Blocks.
std::size_t prune_unused_leaves(const LocalCa& ca, const std::set<std::string, std::less<>>& in_use,
                                std::size_t keep = unused_leaves_kept);

} // namespace wyvel::ca
