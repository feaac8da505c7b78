#include "core/runtimes/php/installs/php_releases.hpp"

#include "core/base/log.hpp"
#include "core/base/text/version_text.hpp"
#include "core/codec/json_value.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace wyvel::runtimes::php {
namespace {

using json = nlohmann::json;

constexpr std::string_view thread_safety_prefix = "nts-";
constexpr std::array<std::string_view, 1> preview_minors = {"8.6"};

constexpr std::string_view to_8_4[] = {"8.4", "8.3", "8.2", "8.1", "8.0"};
constexpr std::string_view to_8_5[] = {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"};
constexpr std::string_view from_8_1[] = {"8.5", "8.4", "8.3", "8.2", "8.1"};

constexpr PhpExtensionBuild extension_builds[] = {
    {"igbinary", to_8_4}, {"msgpack", to_8_5},       {"apcu", to_8_5},   {"redis", to_8_5},
    {"mongodb", to_8_5},  {"opentelemetry", from_8_1}, {"grpc", to_8_5},   {"sqlsrv", to_8_5},
    {"pdo_sqlsrv", to_8_5}, {"pcov", to_8_5},
};

// The compiler number of a build member: its digits alone, 0 when there are none or too many.
std::uint32_t compiler_number(std::string_view key, std::string_view suffix) {
    while (key.starts_with(thread_safety_prefix)) key.remove_prefix(thread_safety_prefix.size());
    while (!suffix.empty() && key.ends_with(suffix)) key.remove_suffix(suffix.size());
    std::uint64_t value = 0;
    bool any = false;
    for (char c : key) {
        if (c < '0' || c > '9') continue;
        any = true;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
    }
    return any ? static_cast<std::uint32_t>(value) : 0;
}

bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::span<const PhpExtensionBuild> php_extension_builds() { return extension_builds; }

std::string php_releases_folder(std::string_view origin) { return fmt::format("{}/downloads/releases/", origin); }
std::string php_qa_folder(std::string_view origin) { return fmt::format("{}/downloads/qa/", origin); }

std::optional<PhpRelease> read_php_release_entry(std::string_view key, const json& value, std::string_view suffix,
                                                 std::string_view folder) {
    if (!value.is_object()) return std::nullopt;
    const auto version = value.find("version");
    if (version == value.end() || !version->is_string()) return std::nullopt;
    const auto& text = version->get_ref<const std::string&>();
    if (!text.starts_with(fmt::format("{}.", key))) return std::nullopt;
    const auto parsed = parse_version_parts(text);
    if (!parsed || parsed->parts.size() < 2) return std::nullopt;

    const json* chosen = nullptr;
    std::uint32_t best = 0;
    // nlohmann's objects iterate in key order.
    for (const auto& [member, build] : value.items()) {
        if (!member.starts_with(thread_safety_prefix) || !member.ends_with(suffix)) continue;
        const auto number = compiler_number(member, suffix);
        if (!chosen || number >= best) {
            chosen = &build;
            best = number;
        }
    }
    if (!chosen || !chosen->is_object()) return std::nullopt;
    const auto zip = chosen->find("zip");
    if (zip == chosen->end() || !zip->is_object()) return std::nullopt;
    const auto path = zip->find("path");
    const auto sha = zip->find("sha256");
    if (path == zip->end() || !path->is_string() || sha == zip->end() || !sha->is_string()) return std::nullopt;
    const auto& file = path->get_ref<const std::string&>();
    if (file.size() <= 3 || !file.ends_with(".zip") || file.find_first_of("/\\") != std::string::npos)
        return std::nullopt;
    const auto& digest = sha->get_ref<const std::string&>();
    if (!is_hex_digest(digest)) return std::nullopt;
    return PhpRelease{text, {PhpArchive{fmt::format("{}{}", folder, file), lower_ascii(digest)}}, false};
}

PhpReleaseList parse_php_listing(const json& listing, std::string_view arch, std::string_view folder) {
    PhpReleaseList out;
    if (!listing.is_object()) return out;
    const auto suffix = fmt::format("-{}", arch);
    for (const auto& [key, value] : listing.items())
        if (auto release = read_php_release_entry(key, value, suffix, folder)) out.emplace(key, std::move(*release));
    return out;
}

void add_php_previews(PhpReleaseList& releases, const json& qa_listing, std::string_view arch,
                      std::string_view qa_folder) {
    auto previews = parse_php_listing(qa_listing, arch, qa_folder);
    for (auto minor : preview_minors) {
        const std::string key(minor);
        if (releases.contains(key)) continue;
        if (auto it = previews.find(key); it != previews.end()) releases.emplace(key, std::move(it->second));
    }
}

std::vector<const Build*> maker_extension_builds(const Manifest& manifest, std::string_view minor) {
    std::vector<const Build*> out;
    const auto suffix = fmt::format("+php{}", minor);
    for (const auto& row : extension_builds) {
        if (std::ranges::find(row.minors, minor) == row.minors.end()) continue;
        const auto name = fmt::format("php-ext-{}", row.extension);
        const Build* choice = nullptr;
        std::vector<std::uint32_t> best;
        for (const auto& build : manifest.builds) {
            if (build.name != name || build.os != php_build_os || build.arch != php_build_arch ||
                !build.version.ends_with(suffix))
                continue;
            auto key = downloads::extension_version_key(build.version);
            if (!choice || key >= best) {
                choice = &build;
                best = std::move(key);
            }
        }
        if (choice) out.push_back(choice);
    }
    return out;
}

void add_maker_extension_archives(PhpReleaseList& releases, const Manifest& manifest) {
    for (auto& [minor, release] : releases) {
        std::vector<PhpArchive> extra;
        for (const Build* build : maker_extension_builds(manifest, minor))
            for (const auto& file : build->files) extra.push_back({file.url, file.sha256});
        if (extra.empty()) continue;
        release.archives.insert(release.archives.end(), extra.begin(), extra.end());
        release.rebuilt = true;
    }
}

std::string php_archives_text(const PhpRelease& release) {
    std::vector<std::string> digests;
    for (const auto& archive : release.archives)
        if (archive.sha256) digests.push_back(*archive.sha256);
    std::ranges::stable_sort(digests);
    std::string out;
    for (const auto& digest : digests) {
        if (!out.empty()) out += '\n';
        out += digest;
    }
    return out;
}

asio::awaitable<std::expected<json, std::string>> fetch_json(downloads::HttpClient client, std::string url) {
    auto body = co_await downloads::http_get_text(std::move(client), url, {}, downloads::max_listing_bytes);
    if (!body) co_return std::unexpected(fmt::format("{}: {}", url, body.error().message));
    auto doc = codec::parse_json(*body);
    if (!doc) co_return std::unexpected(fmt::format("{}: the answer isn't JSON", url));
    co_return std::move(*doc);
}

asio::awaitable<downloads::InstallResult<PhpReleaseList>> fetch_php_releases(std::shared_ptr<PhpReleaseSource> source,
                                                                           downloads::HttpClient client) {
    if (auto kept = kept_php_releases(*source)) co_return std::move(*kept);

    PhpReleaseList releases;
    if (!source->origin.empty()) {
        const auto folder = php_releases_folder(source->origin);
        auto listing = co_await fetch_json(client, folder + "releases.json");
        if (!listing) co_return downloads::http_failure(std::move(listing.error()));
        releases = parse_php_listing(*listing, php_arch_tag, folder);
        if (!std::ranges::all_of(preview_minors, [&](std::string_view m) { return releases.contains(std::string(m)); })) {
            const auto qa = php_qa_folder(source->origin);
            auto previews = co_await fetch_json(client, qa + "releases.json");
            if (previews) {
                add_php_previews(releases, *previews, php_arch_tag, qa);
            } else {
                log::debug("php", "no PHP previews from the PHP builds site's test builds",
                           {{"error", previews.error()}});
            }
        }
    }
    // Nothing listed: nothing for extension builds to join, so the builds list isn't asked.
    if (!releases.empty() && source->builds_list) {
        auto manifest = co_await source->builds_list();
        if (manifest) {
            add_maker_extension_archives(releases, **manifest);
        } else {
            log::debug("php", "no Quenlo PHP builds; using upstream's alone", {{"error", manifest.error().text()}});
        }
    }
    {
        std::lock_guard hold(source->lock);
        source->kept = releases;
    }
    co_return releases;
}

void forget_php_releases(PhpReleaseSource& source) {
    std::lock_guard hold(source.lock);
    source.kept.reset();
}

std::optional<PhpReleaseList> kept_php_releases(PhpReleaseSource& source) {
    std::lock_guard hold(source.lock);
    return source.kept;
}

} // namespace wyvel::runtimes::php
