#include "core/downloads/published_checksums.hpp"

#include "core/downloads/run_here.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <vector>

namespace wyvel::downloads {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view log_target = "downloads";

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_lower_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::size_t whitespace_at(std::string_view text, std::size_t at) { return unicode_space_at(text, at); }

std::string_view trim(std::string_view text) { return trim_unicode_space(text); }

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < line.size()) {
        auto n = whitespace_at(line, i);
        if (n > 0) {
            if (in_word) out.push_back(line.substr(start, i - start));
            in_word = false;
            i += n;
        } else {
            if (!in_word) start = i;
            in_word = true;
            ++i;
        }
    }
    if (in_word) out.push_back(line.substr(start));
    return out;
}

std::vector<std::string_view> lines(std::string_view text) {
    auto out = split(text, '\n');
    for (auto& line : out)
        if (line.ends_with('\r')) line.remove_suffix(1);
    return out;
}

// Invalid UTF-8 sequences become U+FFFD.
std::string valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned min = 0, code = 0;
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        } else if ((b & 0xe0) == 0xc0) {
            length = 2, min = 0x80, code = b & 0x1f;
        } else if ((b & 0xf0) == 0xe0) {
            length = 3, min = 0x800, code = b & 0x0f;
        } else if ((b & 0xf8) == 0xf0) {
            length = 4, min = 0x10000, code = b & 0x07;
        }
        std::size_t good = length > 0 ? 1 : 0;
        while (good > 0 && good < length && i + good < bytes.size() &&
               (static_cast<unsigned char>(bytes[i + good]) & 0xc0) == 0x80) {
            code = (code << 6) | (static_cast<unsigned char>(bytes[i + good]) & 0x3f);
            ++good;
        }
        if (length > 0 && good == length && code >= min && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xef\xbf\xbd";
            i += good > 0 ? good : 1;
        }
    }
    return out;
}

std::optional<std::string> host_key(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed || !parsed->has_authority()) return std::nullopt;
    std::string host = lower_ascii(parsed->host_address());
    while (host.ends_with('.')) host.pop_back();
    if (host.empty()) return std::nullopt;
    return host;
}

bool same_host(std::string_view a, std::string_view b) {
    auto ka = host_key(a);
    auto kb = host_key(b);
    return ka && kb && *ka == *kb;
}

enum class Outcome { found, not_listed, unreadable, inconsistent };

struct Lookup {
    Outcome outcome = Outcome::unreadable;
    std::string digest;
};

Lookup lookup_of(Outcome outcome, std::string digest = {}) {
    Lookup out;
    out.outcome = outcome;
    out.digest = std::move(digest);
    return out;
}

Lookup from_listing(const ListingResult& result) {
    if (std::holds_alternative<Inconsistent>(result)) return {Outcome::inconsistent, {}};
    const auto& digest = std::get<std::optional<std::string>>(result);
    if (digest) return {Outcome::found, *digest};
    return {Outcome::not_listed, {}};
}

asio::awaitable<Lookup> look_up(HttpClient client, ChecksumSource source) {
    if (source.kind == ChecksumSourceKind::github) {
        HttpHeaders headers;
        headers.emplace_back("accept", "application/vnd.github+json");
        auto body = co_await http_get_text(std::move(client), source.address, std::move(headers), max_listing_bytes);
        if (!body) co_return lookup_of(Outcome::unreadable);
        auto release = nlohmann::json::parse(*body, nullptr, false);
        if (release.is_discarded()) co_return lookup_of(Outcome::unreadable);
        auto digest = release_asset_digest(release, source.file_name);
        if (digest) co_return lookup_of(Outcome::found, *digest);
        co_return lookup_of(Outcome::not_listed);
    }
    auto text = co_await fetch_checksum_file(std::move(client), source.address);
    if (!text) co_return lookup_of(Outcome::unreadable);
    if (source.kind == ChecksumSourceKind::hash_readme) co_return from_listing(parse_hash_readme(*text, source.file_name));
    co_return from_listing(parse_checksum_listing(*text, source.file_name));
}

} // namespace

bool is_release_version(std::string_view text) {
    if (text.empty() || !(text[0] >= '0' && text[0] <= '9')) return false;
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::optional<ChecksumSource> checksum_source_for(std::string_view url, const ReleaseOrigins& origins) {
    auto after = [&](const std::string& prefix) -> std::optional<std::string_view> {
        if (!url.starts_with(prefix)) return std::nullopt;
        return url.substr(prefix.size());
    };
    if (auto rest = after(origins.redis + "/releases/")) {
        constexpr std::string_view head = "redis-", tail = ".tar.gz";
        if (!rest->starts_with(head) || !rest->ends_with(tail) || rest->size() < head.size() + tail.size())
            return std::nullopt;
        auto version = rest->substr(head.size(), rest->size() - head.size() - tail.size());
        if (!is_release_version(version)) return std::nullopt;
        return ChecksumSource{ChecksumSourceKind::hash_readme, origins.raw_content + "/redis/redis-hashes/master/README",
                              std::string(*rest), "Redis", true};
    }
    if (auto rest = after(origins.github + "/valkey-io/valkey/archive/refs/tags/")) {
        constexpr std::string_view tail = ".tar.gz";
        if (!rest->ends_with(tail)) return std::nullopt;
        auto version = rest->substr(0, rest->size() - tail.size());
        if (!is_release_version(version)) return std::nullopt;
        return ChecksumSource{ChecksumSourceKind::hash_readme,
                              origins.raw_content + "/valkey-io/valkey-hashes/main/README",
                              fmt::format("valkey-{}.tar.gz", version), "Valkey", true};
    }
    if (auto rest = after(origins.mariadb + "/mariadb-")) {
        auto parts = split(*rest, '/');
        if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) return std::nullopt;
        return ChecksumSource{ChecksumSourceKind::mariadb,
                              fmt::format("{}/mariadb-{}/{}/sha256sums.txt", origins.mariadb, parts[0], parts[1]),
                              std::string(parts[2]), "MariaDB", true};
    }
    if (auto rest = after(origins.node + "/dist/")) {
        auto slash = rest->find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        auto version = rest->substr(0, slash);
        auto file = rest->substr(slash + 1);
        if (file.empty() || file.find('/') != std::string_view::npos) return std::nullopt;
        return ChecksumSource{ChecksumSourceKind::node,
                              fmt::format("{}/dist/{}/SHASUMS256.txt", origins.node, version), std::string(file),
                              "Node.js", false};
    }
    if (auto rest = after(origins.github + "/")) {
        auto parts = split(*rest, '/');
        if (parts.size() != 6 || parts[2] != "releases") return std::nullopt;
        std::string api;
        if (parts[3] == "latest" && parts[4] == "download") {
            api = fmt::format("{}/repos/{}/{}/releases/latest", origins.github_api, parts[0], parts[1]);
        } else if (parts[3] == "download") {
            api = fmt::format("{}/repos/{}/{}/releases/tags/{}", origins.github_api, parts[0], parts[1], parts[4]);
        } else {
            return std::nullopt;
        }
        // Programs the daemon itself runs for every user are never taken without their digest.
        const bool strict = (parts[0] == "axllent" && parts[1] == "mailpit") ||
                            (parts[0] == "cloudflare" && parts[1] == "cloudflared");
        return ChecksumSource{ChecksumSourceKind::github, std::move(api), std::string(parts[5]), "GitHub", strict};
    }
    return std::nullopt;
}

std::optional<std::string> known_publisher_of(std::string_view url, const ReleaseOrigins& origins) {
    if (same_host(url, origins.mariadb)) return "MariaDB";
    if (same_host(url, origins.redis)) return "Redis";
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::nullopt;
    if (same_host(url, origins.github) &&
        lower_ascii(parsed->encoded_path()).starts_with("/valkey-io/valkey/archive/"))
        return "Valkey";
    return std::nullopt;
}

std::string checksums_disagree_text(std::string_view file) {
    return fmt::format("The published checksums for {} disagree, so it wasn't downloaded. Try again later.", file);
}

ListingResult parse_checksum_listing(std::string_view text, std::string_view file) {
    // A plain string: g++ 12 warns falsely on moving into an optional one here.
    std::string found;
    for (auto line : lines(text)) {
        std::size_t at = 0, width = 0;
        for (; at < line.size(); ++at)
            if ((width = whitespace_at(line, at)) > 0) break;
        if (width == 0) continue;
        auto name = trim(line.substr(at + width));
        if (name.starts_with('*')) name.remove_prefix(1);
        if (name.size() >= 2 && name.starts_with("./")) name.remove_prefix(2);
        if (name != file) continue;
        auto digest = lower_ascii(line.substr(0, at));
        if (!is_lower_digest(digest) || (!found.empty() && found != digest)) return Inconsistent{std::string(file)};
        found = std::move(digest);
    }
    if (found.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(found));
}

ListingResult parse_hash_readme(std::string_view text, std::string_view file) {
    // A plain string: g++ 12 warns falsely on moving into an optional one here.
    std::string found;
    for (auto line : lines(text)) {
        auto parts = words(line);
        if (parts.size() < 2 || parts[0] != "hash" || parts[1] != file) continue;
        if (parts.size() < 4) return Inconsistent{std::string(file)};
        auto digest = lower_ascii(parts[3]);
        if (parts[2] != "sha256" || !is_lower_digest(digest) || (!found.empty() && found != digest))
            return Inconsistent{std::string(file)};
        found = std::move(digest);
    }
    if (found.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(found));
}

std::optional<std::string> release_asset_digest(const nlohmann::json& release, std::string_view file) {
    if (!release.is_object()) return std::nullopt;
    auto assets = release.find("assets");
    if (assets == release.end() || !assets->is_array()) return std::nullopt;
    for (const auto& asset : *assets) {
        if (!asset.is_object()) continue;
        auto name = asset.find("name");
        if (name == asset.end() || !name->is_string() || name->get_ref<const std::string&>() != file) continue;
        auto digest = asset.find("digest");
        if (digest == asset.end() || !digest->is_string()) continue;
        const auto& text = digest->get_ref<const std::string&>();
        if (text.size() != 71 || !text.starts_with("sha256:")) continue;
        auto hex = lower_ascii(std::string_view(text).substr(7));
        if (is_lower_digest(hex)) return hex;
    }
    return std::nullopt;
}

asio::awaitable<std::optional<std::string>> fetch_checksum_file(HttpClient client, std::string url) {
    auto body = co_await http_get_text(std::move(client), std::move(url), HttpHeaders(), max_listing_bytes);
    if (!body) co_return std::nullopt;
    co_return valid_utf8(*body);
}

asio::awaitable<InstallResult<std::optional<std::string>>> published_checksum(HttpClient client, std::string url,
                                                                              ReleaseOrigins origins) {
    using Answer = InstallResult<std::optional<std::string>>;
    auto source = checksum_source_for(url, origins);
    if (!source || !source->strict) {
        if (auto publisher = known_publisher_of(url, origins)) {
            log::warn(log_target, "not a release file with published sums; refusing the download",
                      {{"url", url}, {"project", *publisher}});
            co_return unavailable(fmt::format("{} isn't a {} release file Quenlo can check against its published "
                                              "checksums, so it wasn't downloaded. Update Quenlo, then try again.",
                                              url, *publisher));
        }
        if (!source) co_return Answer(std::nullopt);
    }
    auto lookup = co_await look_up(std::move(client), *source);
    switch (lookup.outcome) {
    case Outcome::found:
        co_return Answer(std::move(lookup.digest));
    case Outcome::inconsistent:
        log::warn(log_target, "the published checksums disagree; refusing the download", {{"url", url}});
        co_return unavailable(checksums_disagree_text(source->file_name));
    case Outcome::not_listed:
    case Outcome::unreadable:
        break;
    }
    if (!source->strict) {
        log::warn(log_target, "no published checksum found; downloading over HTTPS without one", {{"url", url}});
        co_return Answer(std::nullopt);
    }
    log::warn(log_target, "couldn't find the published checksum; refusing the download", {{"url", url}});
    if (lookup.outcome == Outcome::not_listed)
        co_return unavailable(fmt::format("{}'s published checksums don't list {}. Update Quenlo, then try again.",
                                          source->publisher, source->file_name));
    co_return unavailable(fmt::format(
        "Couldn't read the published checksum for {}. {}", source->file_name, connection_advice(url)));
}

asio::awaitable<InstallResult<std::string>> download_with_checksum(HttpClient client, std::string url, fs::path dest,
                                                                   DownloadProgress on_progress,
                                                                   ReleaseOrigins origins) {
    auto digest = co_await published_checksum(client, url, std::move(origins));
    if (!digest) co_return std::unexpected(std::move(digest.error()));
    co_return co_await download_verified(std::move(client), std::move(url), std::move(dest), std::move(*digest),
                                         std::move(on_progress));
}

InstallResult<std::string> download_with_checksum_now(const HttpClient& client, const std::string& url,
                                                      const fs::path& dest, DownloadProgress on_progress,
                                                      const ReleaseOrigins& origins) {
    return run_here(download_with_checksum(client, url, dest, std::move(on_progress), origins));
}

} // namespace wyvel::downloads
