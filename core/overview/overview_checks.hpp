#pragma once
// What in a site's project needs attention, each as a sentence with the label of the fix the
// daemon can run for it.

#include "core/project/project_merge.hpp"
#include "core/services/sites/project_services.hpp"
#include "core/sites/folders/env_file.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::overview {

struct CheckAbout {
    std::string key;
    std::string shown;

    bool operator==(const CheckAbout&) const = default;
};

struct SiteCheck {
    std::string id;
    std::string text;
    std::optional<std::string> fix;
    std::optional<CheckAbout> about;

    bool operator==(const SiteCheck&) const = default;
};

SiteCheck make_check(std::string_view id, std::string text, std::optional<std::string> fix = std::nullopt);

// The PHP line to suggest for composer.json's constraint: the newest offered line that surely
// meets it, so the advice never names a line the constraint only might allow.
std::optional<std::string_view> suggested_php_line(std::string_view constraint);

// For a version that doesn't meet composer.json's constraint: the sentence by where the version
// came from ("pinned", "wyvel.toml", "wyvel.local.toml", "composer.json", "default").
SiteCheck php_version_check(std::string_view constraint, std::string_view version, std::string_view source,
                            std::optional<std::string_view> suggestion, std::string_view domain);

// APP_URL against "{scheme}://{domain}", trailing "/"s and ASCII case aside.
std::optional<SiteCheck> app_url_check(const sites::EnvMap& env, std::string_view expected);

// storage/app/public and artisan are there but public/storage is not. Blocks.
std::optional<SiteCheck> storage_link_check(const std::filesystem::path& folder);

// The inbox user name the site's mail reaches the mail catcher with, when it does.
std::optional<std::string> mail_inbox_username(const sites::EnvMap& env, std::span<const std::uint16_t> mail_ports);
std::string inbox_slug(std::string_view text);
std::optional<SiteCheck> mail_inbox_check(const sites::EnvMap& env, std::span<const std::uint16_t> mail_ports,
                                          std::string_view site, std::string_view domain);

// Lines of `migrate:status` output that end with "Pending".
std::size_t pending_migrations(std::string_view output);
std::optional<SiteCheck> migrations_check(std::size_t pending);

// Without a readable .env, the offer to make one; else the names .env.example sets and .env lacks.
std::optional<SiteCheck> env_keys_check(std::optional<std::string_view> env_text, std::string_view example_text);

// "PHP 8.3", "Node 20", "HTTPS" or "HTTPS off", "the document root public", else "key value".
std::string setting_value_label(std::string_view key, std::string_view value);
std::string project_differs_text(const project::ProjectOverride& difference);

// How a changed trust record differs from the folder now.
enum class TrustChange { none, runs, env, folder };

// projectTrust or projectChanged for a project file whose folder is not trusted.
std::optional<SiteCheck> project_trust_check(const project::ProjectMerge& merge, TrustChange change);

// projectDiffers, one per differing php, node, secure or docroot setting the site shows.
std::vector<SiteCheck> project_differs_checks(const project::ProjectMerge& merge, bool shows_php, bool shows_node);

// The catalogue's name of the asked kind (the asked name when it has none), then the asked version.
std::string service_ask_label(std::string_view name, const project::ServiceAsk& ask);

// For a trusted project: the asks that would add a service or need one that is off.
std::optional<SiteCheck> project_services_check(const project::ProjectMerge& merge,
                                                const std::vector<services::ConfiguredService>& configured);

// The first problem, with how many more there are.
std::optional<SiteCheck> project_problems_check(std::span<const project::ProjectProblem> problems);

nlohmann::ordered_json check_json(const SiteCheck& check);

} // namespace wyvel::overview
