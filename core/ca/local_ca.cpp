#include "core/ca/local_ca.hpp"

#include "core/ca/certificate_profiles.hpp"
#include "core/ca/host_name.hpp"
#include "core/config/bounded_file.hpp"
#include "core/platform/files.hpp"

#include <openssl/asn1.h>

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <functional>

namespace wyvel::ca {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t pem_file_limit = 1024 * 1024;
constexpr std::size_t expiry_file_limit = 64;

CaError ca_error(CaError::Kind kind) {
    CaError error;
    error.kind = kind;
    return error;
}
CaError generate_error(const Error& error) {
    auto out = ca_error(CaError::Kind::generate);
    out.detail = error.message();
    return out;
}
CaError io_error(const fs::path& path, std::error_code code) {
    auto out = ca_error(CaError::Kind::io);
    out.path = path.string();
    out.detail = code.message();
    return out;
}
CaError io_error(const fs::path& path, const Error& error) {
    auto out = ca_error(CaError::Kind::io);
    out.path = path.string();
    out.detail = error.code() ? error.code().message() : error.message();
    return out;
}
CaError pem_error(const fs::path& path) {
    auto out = ca_error(CaError::Kind::invalid_pem);
    out.path = path.string();
    return out;
}
CaError outside_error(std::string name, const std::string& tld) {
    auto out = ca_error(CaError::Kind::not_local_name);
    out.name = std::move(name);
    out.tld = tld;
    return out;
}

bool can_report_on(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

CaResult<std::string> read_pem_file(const fs::path& path) {
    auto text = config::read_file_bounded(path, pem_file_limit);
    if (!text) return std::unexpected(io_error(path, text.error()));
    return std::move(*text);
}

// Certificates and keys are private to the user: a replaced file keeps its old mode, so it is
// set again after the write.
CaResult<void> write_private_file(const fs::path& path, std::string_view bytes) {
    if (auto written = platform::write_atomically(path, bytes); !written) return std::unexpected(io_error(path, written.error()));
    if (::chmod(path.c_str(), 0600) != 0) return std::unexpected(io_error(path, std::error_code(errno, std::generic_category())));
    return {};
}

// A signed decimal 64-bit number between optional white space; anything else is none.
std::optional<std::int64_t> parse_expiry(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(space) - first + 1);
    // from_chars takes a '-' but no '+'.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> read_expiry(const fs::path& path) {
    auto text = config::read_file_bounded(path, expiry_file_limit);
    if (!text) return std::nullopt;
    return parse_expiry(*text);
}

bool lasts_beyond_renewal(std::int64_t expiry, std::int64_t now) {
    std::int64_t left = 0;
    return !__builtin_sub_overflow(expiry, now, &left) && left > renew_before_seconds;
}

// A stored pair is served again only when its key belongs to its leaf and the chain ends with
// the authority loaded now; a chain left from an earlier authority would fail every client.
bool still_usable(const LocalCa& ca, const SiteCertificate& stored) {
    if (!std::string_view(stored.chain_pem).ends_with(ca.ca_pem)) return false;
    auto leaf = read_certificate(stored.chain_pem);
    auto key = read_private_key(stored.key_pem);
    return leaf && key && X509_check_private_key(leaf->get(), key->get()) == 1;
}

std::optional<std::int64_t> not_after(X509* certificate) {
    std::tm when{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &when) != 1) return std::nullopt;
    return static_cast<std::int64_t>(::timegm(&when));
}

CaResult<std::shared_ptr<const Issuer>> load_issuer(const std::string& ca_pem, const std::string& key_pem) {
    auto key = read_private_key(key_pem);
    if (!key) return std::unexpected(generate_error(key.error()));
    auto certificate = read_certificate(ca_pem);
    if (!certificate) return std::unexpected(generate_error(certificate.error()));
    if (X509_check_private_key(certificate->get(), key->get()) != 1)
        return std::unexpected(generate_error(Error("the authority's key doesn't match its certificate")));
    auto issuer = std::make_shared<Issuer>();
    issuer->certificate = std::move(*certificate);
    issuer->key = std::move(*key);
    return issuer;
}

CaResult<void> make_authority(const fs::path& ca_dir, const fs::path& cert_path, const fs::path& key_path,
                              std::string_view tld, std::int64_t now) {
    auto key = generate_p256_key();
    if (!key) return std::unexpected(generate_error(key.error()));
    auto certificate = build_ca_certificate(key->get(), tld, now);
    if (!certificate) return std::unexpected(generate_error(certificate.error()));
    auto cert_pem = certificate_pem(certificate->get());
    if (!cert_pem) return std::unexpected(generate_error(cert_pem.error()));
    auto key_pem = private_key_pem(key->get());
    if (!key_pem) return std::unexpected(generate_error(key_pem.error()));

    if (auto made = platform::ensure_private_dir(ca_dir); !made) return std::unexpected(io_error(ca_dir, made.error()));
    if (auto written = write_private_file(key_path, *key_pem); !written) return written;
    return write_private_file(cert_path, *cert_pem);
}

} // namespace

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

CaResult<std::shared_ptr<const LocalCa>> create_ca(const fs::path& ca_dir, const fs::path& certs_dir, std::string tld,
                                                   std::int64_t now) {
    const auto cert_path = ca_dir / "wyvel-ca.pem";
    const auto key_path = ca_dir / "wyvel-ca.key";
    if (!can_report_on(cert_path) || !can_report_on(key_path)) {
        if (auto made = make_authority(ca_dir, cert_path, key_path, tld, now); !made) return std::unexpected(made.error());
    } else {
        // Made by an earlier version or by hand: tighten what is there.
        platform::make_private(ca_dir, true);
        platform::make_private(key_path, false);
    }

    auto ca_pem = read_pem_file(cert_path);
    if (!ca_pem) return std::unexpected(ca_pem.error());
    auto key_pem = read_pem_file(key_path);
    if (!key_pem) return std::unexpected(key_pem.error());
    auto issuer = load_issuer(*ca_pem, *key_pem);
    if (!issuer) return std::unexpected(issuer.error());

    if (auto made = platform::ensure_private_dir(certs_dir); !made) return std::unexpected(io_error(certs_dir, made.error()));

    auto ca = std::make_shared<LocalCa>();
    ca->tld = std::move(tld);
    ca->ca_pem = std::move(*ca_pem);
    ca->issuer = std::move(*issuer);
    ca->certs_dir = certs_dir;
    return ca;
}

CaResult<SiteCertificate> issue_site_certificate(const LocalCa& ca, std::string_view host, std::int64_t now) {
    // The name becomes a file name: nothing but a host name may reach the folder.
    if (!is_host_name(host)) return std::unexpected(generate_error(Error(printable_name(host) + " isn't a host name")));
    std::lock_guard issuing(ca.issue_locks[std::hash<std::string_view>{}(host) % ca.issue_locks.size()]);

    const std::string name(host);
    const auto chain_path = ca.certs_dir / (name + ".pem");
    const auto key_path = ca.certs_dir / (name + ".key");
    const auto expiry_path = ca.certs_dir / (name + ".expires");

    auto expiry = read_expiry(expiry_path);
    if (expiry && lasts_beyond_renewal(*expiry, now) && can_report_on(chain_path) && can_report_on(key_path)) {
        auto chain_pem = read_pem_file(chain_path);
        if (!chain_pem) return std::unexpected(chain_pem.error());
        auto key_pem = read_pem_file(key_path);
        if (!key_pem) return std::unexpected(key_pem.error());
        SiteCertificate stored{std::move(*chain_pem), std::move(*key_pem)};
        if (still_usable(ca, stored)) return stored;
    }

    auto key = generate_p256_key();
    if (!key) return std::unexpected(generate_error(key.error()));
    auto leaf = build_leaf_certificate(key->get(), *ca.issuer, host, now);
    if (!leaf) return std::unexpected(generate_error(leaf.error()));
    auto leaf_pem = certificate_pem(leaf->get());
    if (!leaf_pem) return std::unexpected(generate_error(leaf_pem.error()));
    auto key_pem = private_key_pem(key->get());
    if (!key_pem) return std::unexpected(generate_error(key_pem.error()));

    SiteCertificate issued{*leaf_pem + ca.ca_pem, std::move(*key_pem)};
    if (auto w = write_private_file(key_path, issued.key_pem); !w) return std::unexpected(w.error());
    if (auto w = write_private_file(chain_path, issued.chain_pem); !w) return std::unexpected(w.error());
    if (auto w = write_private_file(expiry_path, std::to_string(now + leaf_lifetime_seconds)); !w)
        return std::unexpected(w.error());
    ca.leaves_written.fetch_add(1, std::memory_order_relaxed);
    return issued;
}

CaResult<CertifiedKeyPtr> certificate_for_server_name(const LocalCa& ca, std::string_view server_name, std::int64_t now) {
    auto name = normalise_server_name(server_name);
    if (!name) {
        return std::unexpected(outside_error(printable_name(server_name), ca.tld));
    }
    if (!std::string_view(*name).ends_with("." + ca.tld)) {
        return std::unexpected(outside_error(*name, ca.tld));
    }

    {
        std::shared_lock reading(ca.cache_lock);
        auto found = ca.cache.find(*name);
        if (found != ca.cache.end() && lasts_beyond_renewal(found->second.expiry, now)) return found->second.key;
    }

    auto issued = issue_site_certificate(ca, *name, now);
    if (!issued) return std::unexpected(issued.error());

    auto chain = read_certificates(issued->chain_pem);
    if (!chain || chain->empty()) return std::unexpected(pem_error(ca.certs_dir));
    auto key = read_private_key(issued->key_pem);
    if (!key) return std::unexpected(pem_error(ca.certs_dir));
    if (X509_check_private_key(chain->front().get(), key->get()) != 1) {
        auto mismatch = ca_error(CaError::Kind::unsupported_key);
        mismatch.detail = "the key doesn't belong to the certificate of " + *name;
        return std::unexpected(mismatch);
    }

    auto certified = std::make_shared<CertifiedKey>();
    certified->chain = std::move(*chain);
    certified->key = std::move(*key);
    // The leaf's own end date, so the cache can't disagree with what it serves.
    const auto expiry = not_after(certified->chain.front().get()).value_or(now + leaf_lifetime_seconds);

    std::unique_lock writing(ca.cache_lock);
    if (ca.cache.size() >= ca.cache_limit && !ca.cache.contains(*name)) {
        auto soonest = std::min_element(ca.cache.begin(), ca.cache.end(), [](const auto& a, const auto& b) {
            return a.second.expiry < b.second.expiry;
        });
        if (soonest != ca.cache.end()) ca.cache.erase(soonest);
    }
    ca.cache.insert_or_assign(*name, LocalCa::CacheEntry{certified, expiry});
    return CertifiedKeyPtr(std::move(certified));
}

std::size_t prune_unused_leaves(const LocalCa& ca, const std::set<std::string, std::less<>>& in_use, std::size_t keep) {
    // Host -> when its leaf was last written; the .expires file is written last.
    std::vector<std::pair<fs::file_time_type, std::string>> unused;
    std::error_code ec;
    for (fs::directory_iterator it(ca.certs_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        if (path.extension() != ".expires") continue;
        auto host = path.stem().string();
        if (!is_host_name(host) || in_use.contains(host)) continue;
        std::error_code time_ec;
        const auto written = fs::last_write_time(path, time_ec);
        if (!time_ec) unused.emplace_back(written, std::move(host));
    }
    if (unused.size() <= keep) return 0;
    std::sort(unused.begin(), unused.end(), std::greater<>());
    std::size_t removed = 0;
    for (auto it = unused.begin() + static_cast<std::ptrdiff_t>(keep); it != unused.end(); ++it) {
        const auto& host = it->second;
        std::lock_guard issuing(ca.issue_locks[std::hash<std::string_view>{}(host) % ca.issue_locks.size()]);
        for (const char* suffix : {".expires", ".pem", ".key"}) fs::remove(ca.certs_dir / (host + suffix), ec);
        {
            std::unique_lock writing(ca.cache_lock);
            ca.cache.erase(host);
        }
        ++removed;
    }
    return removed;
}

} // namespace wyvel::ca
