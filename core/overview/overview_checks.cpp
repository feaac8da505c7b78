#include "core/overview/overview_checks.hpp"

#include "core/overview/env_services.hpp"
#include "core/project/text_helpers.hpp"
#include "core/project/version_constraint.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace wyvel::overview {
namespace {

namespace fs = std::filesystem;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const std::string* env_value(const sites::EnvMap& env, const std::string& name) {
    auto found = env.find(name);
    return found == env.end() ? nullptr : &found->second;
}

// "${NAME}" references replaced by the .env's values; an unclosed one stays as written.
std::string expand_references(std::string_view value, const sites::EnvMap& env) {
    std::string out;
    while (true) {
        auto open = value.find("${");
        if (open == std::string_view::npos) break;
        auto close = value.find('}', open + 2);
        if (close == std::string_view::npos) break;
        out += value.substr(0, open);
        if (const auto* found = env_value(env, std::string(value.substr(open + 2, close - open - 2)))) out += *found;
        value.remove_prefix(close + 1);
    }
    out += value;
    return out;
}

std::string_view plural(std::size_t n, std::string_view one, std::string_view more) { return n == 1 ? one : more; }

// The project file a check names: the local one when only it is there.
std::string_view project_file_of(const project::ProjectMerge& merge) {
    return merge.has_local_file && !merge.has_committed_file ? "wyvel.local.toml" : "wyvel.toml";
}

} // namespace

SiteCheck make_check(std::string_view id, std::string text, std::optional<std::string> fix) {
    return {std::string(id), std::move(text), std::move(fix), std::nullopt};
}

std::optional<std::string_view> suggested_php_line(std::string_view constraint) {
    for (std::string_view line : {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"}) {
        if (project::php_constraint_matches(constraint, line) == project::ConstraintAnswer::yes) return line;
    }
    return std::nullopt;
}

SiteCheck php_version_check(std::string_view constraint, std::string_view version, std::string_view source,
                            std::optional<std::string_view> suggestion, std::string_view domain) {
    std::string text;
    if (source == "pinned") {
        text = suggestion ? fmt::format("{} is pinned to PHP {}, but composer.json needs {}. Pick PHP {} in the site's "
                                        "settings.",
                                        domain, version, constraint, *suggestion)
                          : fmt::format("{} is pinned to PHP {}, but composer.json needs {}.", domain, version, constraint);
    } else if (source == "wyvel.toml" || source == "wyvel.local.toml") {
        text = suggestion ? fmt::format("{0} asks for PHP {1}, but composer.json needs {2}. Change php in {0} to {3}.",
                                        source, version, constraint, *suggestion)
                          : fmt::format("{} asks for PHP {}, but composer.json needs {}.", source, version, constraint);
    } else if (suggestion) {
        text = fmt::format("composer.json needs PHP {}, and no installed version fits. Install PHP {} on the Runtimes "
                           "screen.",
                           constraint, *suggestion);
    } else {
        text = fmt::format("composer.json needs PHP {}, which Quenlo doesn't offer.", constraint);
    }
    return make_check("phpVersion", std::move(text));
}

std::optional<SiteCheck> app_url_check(const sites::EnvMap& env, std::string_view expected) {
    const auto* value = env_value(env, "APP_URL");
    if (!value) return std::nullopt;
    std::string_view compared(*value);
    while (compared.ends_with('/')) compared.remove_suffix(1);
    if (ascii_lower(compared) == ascii_lower(expected)) return std::nullopt;
    return make_check("appUrl", fmt::format("APP_URL is {}, not {}.", *value, expected), fmt::format("Use {}", expected));
}

std::optional<SiteCheck> storage_link_check(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder / "storage/app/public", ec) || !fs::is_regular_file(folder / "artisan", ec)) {
        return std::nullopt;
    }
    if (fs::exists(fs::symlink_status(folder / "public/storage", ec))) return std::nullopt;
    return make_check("storageLink", "public/storage isn't linked, so uploaded files won't load.", "Link storage");
}

std::optional<std::string> mail_inbox_username(const sites::EnvMap& env, std::span<const std::uint16_t> mail_ports) {
    const auto* mailer = env_value(env, "MAIL_MAILER");
    if (!mailer || *mailer != "smtp" || !is_loopback_host(env, "MAIL_HOST")) return std::nullopt;
    std::uint16_t port = 2525;
    if (const auto* text = env_value(env, "MAIL_PORT")) {
        auto parsed = parse_env_port(*text);
        if (!parsed) return std::nullopt;
        port = *parsed;
    }
    if (std::ranges::find(mail_ports, port) == mail_ports.end()) return std::nullopt;
    const auto* user = env_value(env, "MAIL_USERNAME");
    if (!user || *user == "null") return std::string();
    return expand_references(*user, env);
}

std::string inbox_slug(std::string_view text) {
    std::string slug;
    bool gap = false;
    for (char c : ascii_lower(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (gap && !slug.empty()) slug += '-';
            gap = false;
            slug += c;
        } else {
            gap = true;
        }
    }
    return slug;
}

std::optional<SiteCheck> mail_inbox_check(const sites::EnvMap& env, std::span<const std::uint16_t> mail_ports,
                                          std::string_view site, std::string_view domain) {
    auto user = mail_inbox_username(env, mail_ports);
    if (!user || inbox_slug(*user) == site) return std::nullopt;
    if (const auto* from = env_value(env, "MAIL_FROM_ADDRESS"); from && from->ends_with(fmt::format("@{}", domain))) {
        return std::nullopt;
    }
    std::string text;
    if (!user->empty()) {
        const auto& written = env.at("MAIL_USERNAME");
        const auto shown = written == *user ? written : fmt::format("{}, which is {}", written, *user);
        text = fmt::format("Mail from this site goes to the {} inbox (MAIL_USERNAME is {}), so it doesn't show under {}.",
                           *user, shown, domain);
    } else {
        text = fmt::format("Mail from this site goes to the Unsorted inbox (MAIL_USERNAME isn't set), so it doesn't "
                           "show under {}.",
                           domain);
    }
    return make_check("mailInbox", std::move(text), fmt::format("Use {}", site));
}

std::size_t pending_migrations(std::string_view output) {
    std::size_t count = 0;
    while (!output.empty()) {
        auto end = output.find('\n');
        auto line = output.substr(0, end);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
        if (line.ends_with("Pending")) ++count;
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return count;
}

std::optional<SiteCheck> migrations_check(std::size_t pending) {
    if (pending == 0) return std::nullopt;
    auto text = pending == 1 ? std::string("1 migration hasn't run.") : fmt::format("{} migrations haven't run.", pending);
    return make_check("migrations", std::move(text), "Run migrations");
}

std::optional<SiteCheck> env_keys_check(std::optional<std::string_view> env_text, std::string_view example_text) {
    if (!env_text) {
        return make_check("envKeys", "There's no .env. Make one from .env.example to set the site up.", "Create .env");
    }
    const auto missing = sites::missing_env_keys(*env_text, example_text);
    if (missing.empty()) return std::nullopt;
    std::string names;
    for (std::size_t i = 0; i < std::min<std::size_t>(missing.size(), 5); ++i) {
        if (i > 0) names += ", ";
        names += missing[i];
    }
    return make_check("envKeys",
                      fmt::format(".env is missing {} {} from .env.example: {}{}.", missing.size(),
                                  plural(missing.size(), "key", "keys"), names, missing.size() > 5 ? ", …" : ""),
                      "Add them");
}

std::string setting_value_label(std::string_view key, std::string_view value) {
    if (key == "php") return fmt::format("PHP {}", value);
    if (key == "node") return fmt::format("Node {}", value);
    if (key == "secure") return value == "true" ? "HTTPS" : "HTTPS off";
    if (key == "docroot") return fmt::format("the document root {}", value);
    return fmt::format("{} {}", key, value);
}

std::string project_differs_text(const project::ProjectOverride& difference) {
    const auto file = project::file_name_text(difference.from_local_file ? project::FileName::local
                                                                         : project::FileName::committed);
    const auto label = setting_value_label(difference.key, difference.project_value);
    if (difference.key == "secure" && difference.project_value == "true") {
        return fmt::format("{} asks for {}; this site has it off, set in Quenlo.", file, label);
    }
    if (difference.key == "secure") return fmt::format("{} asks for {}; this site has it on, set in Quenlo.", file, label);
    return fmt::format("{} asks for {}; this site uses {}, set in Quenlo.", file, label, difference.site_value);
}

std::optional<SiteCheck> project_trust_check(const project::ProjectMerge& merge, TrustChange change) {
    if (merge.trust == project::TrustState::trusted) return std::nullopt;
    const auto file = project_file_of(merge);
    const auto commands = merge.processes.size();
    const auto services = merge.services.size();
    const bool sets_env = !merge.env.empty();
    const bool runs_nothing = commands == 0 && services == 0;
    if (runs_nothing && !sets_env) return std::nullopt;
    const auto env_text = fmt::format("{} sets environment variables for this site. Trust this folder to use them.", file);
    if (merge.trust == project::TrustState::untrusted) {
        if (runs_nothing) return make_check("projectTrust", env_text, "Review");
        return make_check("projectTrust",
                          fmt::format("{} asks Quenlo to run {} {} and start {} {}{}. Trust this folder to use them.",
                                      file, commands, plural(commands, "command", "commands"), services,
                                      plural(services, "service", "services"),
                                      sets_env ? ", and sets environment variables for this site" : ""),
                          "Review");
    }
    const auto runs_text = fmt::format("{} changed what it runs since you trusted this folder. Its commands and "
                                       "services are off until you trust it again.",
                                       file);
    const auto env_changed_text = fmt::format("{} changed since you trusted this folder. Its environment variables "
                                              "reach only PHP's requests until you trust it again.",
                                              file);
    std::string text;
    switch (change) {
    case TrustChange::runs:
        text = runs_nothing ? env_changed_text : runs_text;
        break;
    case TrustChange::env:
        text = sets_env ? fmt::format("{}'s environment variables changed. Look at them, then trust this folder again.", file)
                        : (runs_nothing ? env_changed_text : runs_text);
        break;
    case TrustChange::folder:
        text = fmt::format("This folder changed since you trusted it: it was moved or replaced, became a repository's "
                           "root, or has a file Quenlo can't read. What {} runs and sets is off until you trust it again.",
                           file);
        break;
    case TrustChange::none:
        text = runs_nothing ? env_changed_text : runs_text;
        break;
    }
    return make_check("projectChanged", std::move(text), "Review");
}

std::vector<SiteCheck> project_differs_checks(const project::ProjectMerge& merge, bool shows_php, bool shows_node) {
    std::vector<SiteCheck> checks;
    for (const auto& difference : merge.overrides) {
        const auto& key = difference.key;
        const bool listed = (key == "php" && shows_php) || (key == "node" && shows_node) || key == "secure" ||
                            key == "docroot";
        if (!listed) continue;
        const auto file = project::file_name_text(difference.from_local_file ? project::FileName::local
                                                                             : project::FileName::committed);
        auto check = make_check("projectDiffers", project_differs_text(difference), fmt::format("Use {}'s", file));
        check.about = CheckAbout{key, difference.project_value};
        checks.push_back(std::move(check));
    }
    return checks;
}

std::string service_ask_label(std::string_view name, const project::ServiceAsk& ask) {
    return services::describe_requested_service(name, {ask.version, {}});
}

std::optional<SiteCheck> project_services_check(const project::ProjectMerge& merge,
                                                const std::vector<services::ConfiguredService>& configured) {
    if (merge.trust != project::TrustState::trusted) return std::nullopt;
    std::vector<std::string> labels;
    bool all_local = true;
    for (const auto& [name, ask] : merge.services) {
        const auto plan = services::check_project_services({{name, ask}}, configured);
        const bool wanting = std::ranges::any_of(plan, [](const services::ServicePlanItem& item) {
            return item.kind == services::ServicePlanItem::Kind::add ||
                   item.kind == services::ServicePlanItem::Kind::use_disabled;
        });
        if (!wanting) continue;
        labels.push_back(service_ask_label(name, ask));
        auto source = merge.service_sources.find(name);
        if (source == merge.service_sources.end() || source->second != project::SettingSource::local) all_local = false;
    }
    if (labels.empty()) return std::nullopt;
    return make_check("projectServices",
                      fmt::format("{} asks for {}, which {} running.", all_local ? "wyvel.local.toml" : "wyvel.toml",
                                  project::join_english_list(labels), plural(labels.size(), "isn't", "aren't")),
                      "Apply");
}

std::optional<SiteCheck> project_problems_check(std::span<const project::ProjectProblem> problems) {
    if (problems.empty()) return std::nullopt;
    auto text = problems.front().text;
    if (problems.size() > 1) text += fmt::format(" ({} more in Site settings)", problems.size() - 1);
    return make_check("projectProblems", std::move(text));
}

nlohmann::ordered_json check_json(const SiteCheck& check) {
    nlohmann::ordered_json out{{"id", check.id}, {"text", check.text}};
    if (check.fix) out["fix"] = *check.fix;
    if (check.about) out["about"] = {{"key", check.about->key}, {"shown", check.about->shown}};
    return out;
}

} // namespace wyvel::overview
