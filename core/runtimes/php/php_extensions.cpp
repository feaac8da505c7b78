#include "core/runtimes/php/php_extensions.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/base/text/version_text.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/project/file/composer_files.hpp"
#include "core/project/text_helpers.hpp"
#include "core/project/version_constraint.hpp"
#include "core/running/command.hpp"
#include "core/running/command_output.hpp"
#include "core/running/php_extensions.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::runtimes::php {
namespace {

constexpr std::string_view log_target = "php";
constexpr auto modules_run_limit = std::chrono::seconds(5);
constexpr std::size_t modules_output_limit = 256 * 1024;
// PHP here comes from this system's packages.
constexpr std::string_view platform_id = "linux";
constexpr std::string_view platform_name = "Linux";

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<std::set<std::string>> run_php_m(PhpState& state, std::string_view minor) {
    auto generated = ensure_php_ini_dir(state, minor);
    if (!generated) return std::nullopt;
    platform::SpawnRequest request;
    request.program = php_exe_path(state, minor).string();
    request.args = {"-d", "xdebug.mode=off", "-m"};
    request.env = {{"PHPRC", generated->string()},
                   {"PHP_INI_SCAN_DIR", cli_ini_scan_dirs(state, minor, *generated)}};
    auto output = running::run_command_with_timeout(std::move(request), modules_run_limit, modules_output_limit);
    if (!output) {
        log::debug(log_target, "couldn't run php -m", {{"minor", std::string(minor)}, {"error", output.error().message()}});
        return std::nullopt;
    }
    if (output->status != 0) {
        log::debug(log_target, "php -m failed", {{"minor", std::string(minor)}, {"status", std::to_string(output->status)}});
        return std::nullopt;
    }
    auto modules = running::php_module_list(utf8_lossy(output->stdout_bytes));
    if (modules.empty()) return std::nullopt;
    return modules;
}

bool built_for(const ExtensionBuild& build, std::string_view minor) {
    return std::find(build.minors.begin(), build.minors.end(), minor) != build.minors.end();
}

ExtensionFix fix_of(running::ExtensionAvailability availability) {
    switch (availability) {
    case running::ExtensionAvailability::turn_on: return ExtensionFix::turn_on;
    case running::ExtensionAvailability::not_on_platform: return ExtensionFix::not_on_this_platform;
    case running::ExtensionAvailability::needs_update: return ExtensionFix::older_build;
    case running::ExtensionAvailability::not_in_build: return ExtensionFix::not_in_wyvel_build;
    case running::ExtensionAvailability::not_loaded: return ExtensionFix::not_loaded;
    }
    return ExtensionFix::not_loaded;
}

bool served_by_php(const sites::Site& site) {
    return sites::served_by_php(site.kind) ||
           (site.kind.variant == sites::KindVariant::Command && site.kind.framework == "Laravel Octane");
}

} // namespace

const std::array<std::string_view, 33> php_bundled_extensions = {
    "bcmath", "bz2",     "curl",  "fileinfo",  "ftp",   "gd",     "gmp",      "intl",    "mbstring",
    "exif",   "mysqli",  "openssl", "pdo_mysql", "pdo_pgsql", "pdo_sqlite", "pgsql", "soap", "sockets",
    "sodium", "sqlite3", "xsl",   "zip",       "dba",   "enchant", "ffi",     "gettext", "imap",
    "ldap",   "odbc",    "pdo_odbc", "shmop",  "tidy",  "sysvshm"};

const std::array<ExtensionBuild, 10> php_extension_builds = {{
    {"igbinary", {"8.4", "8.3", "8.2", "8.1", "8.0"}},
    {"msgpack", {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"}},
    {"apcu", {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"}},
    {"redis", {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"}},
    {"mongodb", {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"}},
    {"opentelemetry", {"8.5", "8.4", "8.3", "8.2", "8.1"}},
    {"grpc", {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"}},
    {"sqlsrv", {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"}},
    {"pdo_sqlsrv", {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"}},
    {"pcov", {"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"}},
}};

std::string php_minor_of(std::string_view text) {
    const auto first = text.find('.');
    if (first == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, text.find('.', first + 1)));
}

std::set<std::string> expected_php_modules(std::string_view text) {
    const auto minor = php_minor_of(text);
    const auto parsed = project::parse_version(minor);
    auto at_least = [&](std::uint64_t major, std::uint64_t min) {
        return parsed && (parsed->major > major || (parsed->major == major && parsed->minor >= min));
    };
    std::set<std::string> out = {"core", "date", "hash", "json", "pcre", "random", "reflection", "spl", "standard"};
    if (at_least(8, 5)) out.insert({"lexbor", "uri"});
    out.insert({"calendar", "ctype", "dom", "filter", "iconv", "libxml", "mysqlnd", "pdo", "phar", "readline", "session",
                "simplexml", "tokenizer", "xml", "xmlreader", "xmlwriter", "zlib"});
    for (auto name : php_bundled_extensions) out.emplace(name);
    out.insert("opcache");
    if (parsed) {
        const auto line = fmt::format("{}.{}", parsed->major, parsed->minor);
        for (const auto& build : php_extension_builds)
            if (built_for(build, line)) out.emplace(build.name);
    }
    if (at_least(8, 4)) out.erase("imap");
    return out;
}

std::set<std::string> php_modules(PhpState& state, std::string_view minor) {
    if (!is_file(php_exe_path(state, minor))) return expected_php_modules(minor);
    const std::string key(minor);
    {
        std::lock_guard hold(state.modules_lock);
        auto it = state.modules.find(key);
        if (it != state.modules.end() && std::chrono::steady_clock::now() - it->second.taken < state.modules_fresh)
            return it->second.modules ? *it->second.modules : expected_php_modules(minor);
    }
    auto modules = run_php_m(state, minor);
    {
        std::lock_guard hold(state.modules_lock);
        state.modules[key] = {std::chrono::steady_clock::now(), modules};
    }
    return modules ? std::move(*modules) : expected_php_modules(minor);
}

std::string_view extension_fix_text(ExtensionFix fix) {
    switch (fix) {
    case ExtensionFix::turn_on: return "turnOn";
    case ExtensionFix::not_on_this_platform: return "notOnThisPlatform";
    case ExtensionFix::older_build: return "olderBuild";
    case ExtensionFix::not_in_wyvel_build: return "notInWyvelBuild";
    case ExtensionFix::not_loaded: return "notLoaded";
    }
    return "notLoaded";
}

std::optional<std::string_view> find_php_with_extension(
    std::string_view extension, std::string_view site_minor,
    const std::function<std::set<std::string>(std::string_view)>& modules_of) {
    for (auto line : php_minor_versions) {
        if (line == preview_php_line || line == site_minor) continue;
        if (modules_of(line).contains(std::string(extension))) return line;
    }
    return std::nullopt;
}

std::string extension_package(std::string_view minor, std::string_view extension) {
    // Debian ships some modules in one package per driver family.
    static constexpr std::pair<std::string_view, std::string_view> shared[] = {
        {"mysqli", "mysql"},    {"pdo_mysql", "mysql"},   {"pgsql", "pgsql"}, {"pdo_pgsql", "pgsql"},
        {"pdo_sqlite", "sqlite3"}, {"pdo_odbc", "odbc"}, {"pdo_firebird", "interbase"},
    };
    auto package = extension;
    for (const auto& [module, name] : shared)
        if (module == extension) package = name;
    return fmt::format("php{}-{}", minor, package);
}

std::string missing_extension_text(ExtensionFix fix, std::string_view name, std::string_view version,
                                   std::optional<std::string_view> other, std::string_view platform,
                                   std::optional<std::string_view> package) {
    switch (fix) {
    case ExtensionFix::turn_on:
        if (name == "xdebug") return fmt::format("Turn Xdebug on for PHP {} on the Runtimes screen.", version);
        return fmt::format("Add extension={} to an .ini file in Quenlo's php/conf.d folder.", name);
    case ExtensionFix::not_on_this_platform: return fmt::format("{} doesn't exist for PHP on {}.", name, platform);
    case ExtensionFix::older_build:
        if (package) {
            return fmt::format("PHP {} here comes from this system's packages, and the one with {} isn't installed. "
                               "Install it with `sudo apt-get install {}`, then restart the site.",
                               version, name, *package);
        }
        return fmt::format("The PHP {0} installed here is an older build without {1}, and Quenlo's current build has "
                           "it. Update PHP {0} on the Runtimes screen.",
                           version, name);
    case ExtensionFix::not_in_wyvel_build:
        if (name == "xdebug" && version == preview_php_line)
            return fmt::format("Xdebug isn't available for PHP {} previews yet.", version);
        if (other) return fmt::format("PHP {} has {}: pick it in the site's settings.", *other, name);
        return fmt::format("No PHP version in Quenlo has {} yet.", name);
    case ExtensionFix::not_loaded:
        return fmt::format("PHP {} here has {} but didn't load it. Run php -m in the site's folder to see why.", version,
                           name);
    }
    return {};
}

std::set<std::string> composer_required_extensions(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& name : project::composer_requirements(folder)) {
        if (name.size() < 4) continue;
        std::string prefix = name.substr(0, 4);
        std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
        if (prefix != "ext-") continue;
        if (auto normal = running::php_extension_name(name); !normal.empty()) out.insert(std::move(normal));
    }
    return out;
}

nlohmann::ordered_json php_extension_report_json(const PhpExtensionReport& report) {
    nlohmann::ordered_json missing = nlohmann::ordered_json::array();
    for (const auto& entry : report.missing)
        missing.push_back({{"name", entry.name}, {"fix", extension_fix_text(entry.fix)}, {"text", entry.text}});
    return {{"site", report.site}, {"php", report.php}, {"required", report.required}, {"missing", std::move(missing)}};
}

engine::EngineResult<PhpExtensionReport> check_site_php_extensions(engine::Engine& engine, const std::string& name) {
    auto site = sites::site_by_name(engine, name);
    if (!site) return std::unexpected(std::move(site.error()));
    if (!served_by_php(*site))
        return std::unexpected(engine::EngineError::invalid(
            fmt::format("{} isn't a PHP site, so it has no PHP extensions to check.", site->domain)));
    if (site->kind.variant == sites::KindVariant::Command && site->kind.command.find("--server=frankenphp") != std::string::npos)
        return std::unexpected(engine::EngineError::invalid(
            fmt::format("{} runs on Octane with FrankenPHP. Extensions come from FrankenPHP's build, so Quenlo doesn't "
                        "check them.",
                        site->domain)));

    auto state = php_of(engine) ? php_of(engine) : std::make_shared<PhpState>(data_dir_of(engine));
    const auto minor = php_version_for_site(engine, *site).version;
    const auto required = composer_required_extensions(site->folder);
    PhpExtensionReport report{site->name, minor, {required.begin(), required.end()}, {}};
    if (required.empty()) return report;

    const auto loaded = php_modules(*state, minor);
    const auto expected = expected_php_modules(minor);
    const bool xdebug_on = xdebug_enabled_for(*state, minor);
    // A line linked to the packaged programs gains modules from packages, not from an update.
    std::error_code ec;
    const bool packaged = fs::is_symlink(php_exe_path(*state, minor), ec);
    for (const auto& extension : required) {
        if (loaded.contains(extension)) continue;
        const auto fix = fix_of(running::php_extension_availability(platform_id, extension, minor, expected));
        if (extension == "xdebug" && fix == ExtensionFix::turn_on && xdebug_on) continue;
        std::optional<std::string_view> other;
        // An installed line is asked what it has, so one set up by hand counts too.
        if (fix == ExtensionFix::not_in_wyvel_build)
            other = find_php_with_extension(extension, minor, [&](std::string_view line) { return php_modules(*state, line); });
        std::optional<std::string> package;
        if (fix == ExtensionFix::older_build && packaged) package = extension_package(minor, extension);
        report.missing.push_back({extension, fix, missing_extension_text(fix, extension, minor, other, platform_name, package)});
    }
    return report;
}

std::string extension_gap_text(const std::vector<MissingExtension>& missing, std::string_view version) {
    if (missing.empty()) return {};
    std::vector<std::string> names;
    for (const auto& entry : missing) names.push_back(entry.name);
    auto text = fmt::format("This project needs {}, which PHP {} here doesn't have.", project::join_english_list(names),
                            version);
    for (const auto& entry : missing) {
        text += ' ';
        text += entry.text;
    }
    return text;
}

} // namespace wyvel::runtimes::php
