#include "core/overview/framework_version.hpp"

#include "core/codec/json_value.hpp"
#include "core/project/text_helpers.hpp"
#include "core/sites/folders/site_files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <vector>

namespace wyvel::overview {
namespace {

namespace fs = std::filesystem;
using project::trim_white;

// Lock files of large projects run to a few megabytes.
constexpr std::size_t lock_file_limit = 16 * 1024 * 1024;
constexpr std::size_t small_file_limit = 1024 * 1024;

enum class Source { composer, npm, rails, wordpress, joomla };

struct FrameworkSource {
    std::string_view label;
    Source source;
    std::array<std::string_view, 2> packages;
};

constexpr FrameworkSource sources[] = {
    {"Laravel", Source::composer, {"laravel/framework"}},
    {"Symfony", Source::composer, {"symfony/framework-bundle", "symfony/http-kernel"}},
    {"Bedrock", Source::composer, {"roots/wordpress", "johnpbloch/wordpress-core"}},
    {"Magento", Source::composer, {"magento/magento2-base", "magento/product-community-edition"}},
    {"CakePHP", Source::composer, {"cakephp/cakephp"}},
    {"Statamic", Source::composer, {"statamic/cms"}},
    {"Craft", Source::composer, {"craftcms/cms"}},
    {"Kirby", Source::composer, {"getkirby/cms"}},
    {"Drupal", Source::composer, {"drupal/core", "drupal/core-recommended"}},
    {"Nuxt", Source::npm, {"nuxt"}},
    {"Vite", Source::npm, {"vite"}},
    {"Hono", Source::npm, {"hono"}},
    {"Astro", Source::npm, {"astro"}},
    {"Remix", Source::npm, {"@remix-run/dev"}},
    {"Next.js", Source::npm, {"next"}},
    {"Express", Source::npm, {"express"}},
    {"Eleventy", Source::npm, {"@11ty/eleventy"}},
    {"SvelteKit", Source::npm, {"@sveltejs/kit"}},
    {"TanStack Start", Source::npm, {"@tanstack/react-start", "@tanstack/solid-start"}},
    {"Rails", Source::rails, {}},
    {"WordPress", Source::wordpress, {}},
    {"Joomla", Source::joomla, {}},
};

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string> npm_version(const fs::path& folder, std::span<const std::string_view> packages) {
    for (auto package : packages) {
        auto text = sites::read_site_file(folder, fs::path("node_modules") / package / "package.json", small_file_limit);
        if (!text) continue;
        auto json = codec::parse_json(*text).value_or(nullptr);
        if (json.is_object() && json.contains("version") && json["version"].is_string()) {
            return json["version"].get<std::string>();
        }
    }
    auto lock = sites::read_site_file(folder, "package-lock.json", lock_file_limit);
    if (!lock) return std::nullopt;
    return locked_package_version(*lock, packages);
}

std::optional<std::string> rails_version(const fs::path& folder) {
    auto text = sites::read_site_file(folder, "Gemfile.lock", lock_file_limit);
    if (!text) return std::nullopt;
    for (auto line : lines_of(*text)) {
        if (!line.starts_with("    rails (")) continue;
        auto version = line.substr(line.find('(') + 1);
        while (version.ends_with(')')) version.remove_suffix(1);
        return std::string(version);
    }
    return std::nullopt;
}

std::optional<std::string> wordpress_version(const fs::path& folder) {
    auto text = sites::read_site_file(folder, "wp-includes/version.php", small_file_limit);
    if (!text) return std::nullopt;
    for (auto line : lines_of(*text)) {
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (!line.starts_with("$wp_version")) continue;
        auto first = line.find('\'');
        if (first == std::string_view::npos) return std::nullopt;
        auto second = line.find('\'', first + 1);
        if (second == std::string_view::npos) return std::nullopt;
        return std::string(line.substr(first + 1, second - first - 1));
    }
    return std::nullopt;
}

std::optional<std::string> joomla_version(const fs::path& folder) {
    if (auto text = sites::read_site_file(folder, "libraries/src/Version.php", small_file_limit)) {
        auto major = php_constant_value(*text, "const MAJOR_VERSION");
        auto minor = php_constant_value(*text, "const MINOR_VERSION");
        auto patch = php_constant_value(*text, "const PATCH_VERSION");
        if (major && minor && patch) return *major + "." + *minor + "." + *patch;
    }
    auto text = sites::read_site_file(folder, "libraries/cms/version/version.php", small_file_limit);
    if (!text) return std::nullopt;
    auto first_of = [&](std::string_view a, std::string_view b) {
        auto value = php_constant_value(*text, a);
        return value ? value : php_constant_value(*text, b);
    };
    auto release = first_of("const RELEASE", "$RELEASE");
    auto level = first_of("const DEV_LEVEL", "$DEV_LEVEL");
    if (!release || !level) return std::nullopt;
    return *release + "." + *level;
}

} // namespace

std::optional<std::string> locked_package_version(std::string_view lock_text, std::span<const std::string_view> packages) {
    auto json = codec::parse_json(lock_text).value_or(nullptr);
    if (!json.is_object() || !json.contains("packages")) return std::nullopt;
    const auto& list = json["packages"];
    for (auto package : packages) {
        if (list.is_array()) {
            for (const auto& entry : list) {
                if (!entry.is_object() || !entry.contains("name") || entry["name"] != package) continue;
                if (!entry.contains("version") || !entry["version"].is_string()) return std::nullopt;
                auto version = entry["version"].get<std::string>();
                version.erase(0, std::min(version.find_first_not_of('v'), version.size()));
                return version;
            }
        } else if (list.is_object()) {
            const auto key = "node_modules/" + std::string(package);
            if (!list.contains(key)) continue;
            const auto& entry = list[key];
            // Unlike Composer's form, an npm entry without a usable version lets the next name try.
            if (!entry.is_object() || !entry.contains("version") || !entry["version"].is_string()) continue;
            return entry["version"].get<std::string>();
        }
    }
    return std::nullopt;
}

std::optional<std::string> php_constant_value(std::string_view text, std::string_view key) {
    for (auto line : lines_of(text)) {
        auto at = line.find(key);
        if (at == std::string_view::npos) continue;
        auto rest = line.substr(at + key.size());
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        if (!rest.starts_with('=')) continue;
        rest.remove_prefix(1);
        auto value = trim_white(rest.substr(0, rest.find(';')));
        while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
        if (value.empty() || !std::ranges::all_of(value, [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
            return std::nullopt;
        }
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> framework_version(const fs::path& folder, std::string_view framework) {
    auto found = std::ranges::find(sources, framework, &FrameworkSource::label);
    if (found == std::end(sources)) return std::nullopt;
    std::vector<std::string_view> packages;
    for (auto package : found->packages) {
        if (!package.empty()) packages.push_back(package);
    }
    switch (found->source) {
    case Source::composer: {
        auto lock = sites::read_site_file(folder, "composer.lock", lock_file_limit);
        if (!lock) return std::nullopt;
        return locked_package_version(*lock, packages);
    }
    case Source::npm:
        return npm_version(folder, packages);
    case Source::rails:
        return rails_version(folder);
    case Source::wordpress:
        return wordpress_version(folder);
    case Source::joomla:
        return joomla_version(folder);
    }
    return std::nullopt;
}

} // namespace wyvel::overview
