#include "core/runtimes/php/php_scripts.hpp"

#include "core/base/utf8.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/monitor/agents/exporter_env.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/running/command.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/sites/site.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace wyvel::runtimes::php {
namespace {

// Enough for any artisan listing; a script that prints more is stopped.
constexpr std::size_t script_output_limit = 16 * 1024 * 1024;

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A script name names a file inside the folder, and can't pass for an option of PHP's.
bool stays_inside(const std::string& script) {
    const fs::path rel(script);
    if (script.empty() || script.starts_with('-') || rel.is_absolute()) return false;
    for (const auto& part : rel)
        if (part == "..") return false;
    return true;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto start = text.find_first_not_of(space);
    if (start == std::string_view::npos) return {};
    return std::string(text.substr(start, text.find_last_not_of(space) - start + 1));
}

} // namespace

std::vector<std::pair<std::string, std::string>> runtime_env_for_site(const engine::Engine& engine,
                                                                      const sites::Site& site,
                                                                      const std::string& php_line) {
    std::vector<std::pair<std::string, std::string>> env;
    env.emplace_back("PATH", site_path_value(engine, site, php_line));
    if (!tool_env_of(engine).ca_bundle.empty()) {
        env.emplace_back("SSL_CERT_FILE", tool_env_of(engine).ca_bundle.string());
        env.emplace_back("NODE_EXTRA_CA_CERTS", tool_env_of(engine).ca_bundle.string());
    }
    env.emplace_back("PYTHONUNBUFFERED", "1");
    env.emplace_back("__VITE_ADDITIONAL_SERVER_ALLOWED_HOSTS", ".test");
    env.emplace_back("WYVEL_SITE", site.name);
    // The site's own variables win over the defaults above; PHP's settings folder wins over them.
    for (const auto& [name, value] : site.settings->env) env.emplace_back(name, value);
    // Python programs of the site find the monitor's agent while dumps are captured.
    const auto collector = engine::listening_snapshot(engine).dumps.value_or(0);
    const std::string token = monitor_of(engine) ? monitor_of(engine)->token : std::string();
    if (site.kind.variant == sites::KindVariant::Python && engine::capture_dumps_snapshot(engine) && !token.empty() &&
        collector != 0 && !site.settings->no_agent) {
        std::optional<std::string> own;
        if (auto found = site.settings->env.find("PYTHONPATH"); found != site.settings->env.end()) own = found->second;
        env.emplace_back("PYTHONPATH",
                         monitor::prepend_to_path_list((data_dir_of(engine) / "generated" / "python").string(), own));
        for (auto& pair : monitor::monitor_env_pairs(site.name, collector, token)) env.push_back(std::move(pair));
    }
    const bool php_site = sites::served_by_php(site.kind) ||
                          (site.kind.variant == sites::KindVariant::Command && site.kind.framework == "Laravel Octane");
    if (php_site && php_of(engine)) {
        if (auto generated = ensure_php_ini_dir(*php_of(engine), php_line)) {
            env.emplace_back("PHPRC", generated->string());
            env.emplace_back("PHP_INI_SCAN_DIR", cli_ini_scan_dirs(*php_of(engine), php_line, *generated));
        }
    }
    return env;
}

std::expected<ScriptOutput, std::string> run_site_php_script(const engine::Engine& engine, const sites::Site& site,
                                                             const std::string& script,
                                                             const std::vector<std::string>& args,
                                                             std::chrono::milliseconds limit) {
    if (!stays_inside(script) || !is_file(site.folder / script))
        return std::unexpected(fmt::format("{} has no {} file", site.domain, script));
    const auto version = php_version_for_site(engine, site).version;
    const auto php = php_of(engine) ? php_exe_path(*php_of(engine), version) : fs::path();
    if (!is_known_minor(version) || !is_file(php))
        return std::unexpected(fmt::format("PHP {} isn't installed yet. Open the site once, then try again.", version));

    platform::SpawnRequest command;
    command.program = php.string();
    command.args = {"-d", "auto_prepend_file=", "-d", "xdebug.mode=off", "-d", "display_errors=stderr", script};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.args.push_back("--no-ansi");
    command.args.push_back("--no-interaction");
    command.cwd = site.folder.string();
    command.env = runtime_env_for_site(engine, site, version);

    auto ran = running::run_command_with_timeout(std::move(command), limit, script_output_limit);
    if (!ran) {
        if (ran.error().code() == running::timed_out_code)
            return std::unexpected(fmt::format("php {} {} took longer than {} s and was stopped", script,
                                               fmt::join(args, " "),
                                               std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        return std::unexpected(fmt::format("Couldn't run php {}: {}", script, ran.error().message()));
    }
    ScriptOutput output{utf8_lossy(ran->stdout_bytes), utf8_lossy(ran->stderr_bytes)};
    if (ran->status != 0) return std::unexpected(trimmed(output.out + output.err));
    return output;
}

} // namespace wyvel::runtimes::php
