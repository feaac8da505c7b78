#include "core/scratchpads/run_command.hpp"

#include "core/base/utf8.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/monitor/agents/agent_files.hpp"
#include "core/monitor/agents/site_agents.hpp"
#include "core/platform/files.hpp"
#include "core/platform/program_path.hpp"
#include "core/running/command.hpp"
#include "core/runtimes/installers/github_tool.hpp"
#include "core/runtimes/installers/node.hpp"
#include "core/runtimes/installers/python.hpp"
#include "core/runtimes/installers/ruby.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/php_scripts.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/runtimes/project_versions.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/scratchpads/code_rewrite.hpp"
#include "core/sites/site.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <sstream>

namespace wyvel::scratchpads {

extern const std::string_view runner_php_source;
extern const std::string_view runner_py_source;
extern const std::string_view runner_rb_source;
extern const std::string_view support_mjs_source;

namespace {

namespace fs = std::filesystem;
constexpr auto node_probe_limit = std::chrono::seconds(15);

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return in ? text.str() : std::string();
}

Status write_text(const fs::path& path, std::string_view text) { return platform::write_atomically(path, text, 0600); }

const std::string* env_value(const EnvList& env, std::string_view name) {
    const std::string* found = nullptr;
    for (const auto& [key, value] : env)
        if (key == name) found = &value;
    return found;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::optional<unsigned> node_major(const fs::path& node, const EnvList& env) {
    platform::SpawnRequest probe;
    probe.program = node.string();
    probe.args = {"--version"};
    probe.env = env;
    auto ran = running::run_command_with_timeout(std::move(probe), node_probe_limit, 4096);
    if (!ran || ran->status != 0) return std::nullopt;
    auto text = std::string(trim_unicode_space(utf8_lossy(ran->stdout_bytes)));
    std::string_view view(text);
    while (view.starts_with('v')) view.remove_prefix(1);
    view = view.substr(0, view.find('.'));
    unsigned major = 0;
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), major);
    if (view.empty() || ec != std::errc{} || end != view.data() + view.size()) return std::nullopt;
    return major;
}

// Only the site's own Python version is asked for: otherwise uv keeps to the project's
// .python-version, as the site's own server does.
std::vector<std::string> python_runner_args(const sites::Site& site) {
    std::vector<std::string> args{"run"};
    if (const auto& version = site.settings->runtime_version) {
        args.emplace_back("--python");
        args.push_back(*version);
    }
    if (!present(site.folder / "pyproject.toml")) {
        args.emplace_back("--no-project");
        if (present(site.folder / "requirements.txt")) {
            args.emplace_back("--with-requirements");
            args.emplace_back("requirements.txt");
        }
    }
    return args;
}

// "22" is 22; "22.1" or "lts" says no major.
std::optional<unsigned> whole_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The line a go.mod asks for counts even where the site isn't served as a Go app.
std::optional<std::string> go_env_for_site(const config::Config& config, const sites::Site& site) {
    if (auto version = runtimes::go_runtime_for_site(config, site)) return version;
    return runtimes::pick_go_version(runtimes::read_go_mod_version(site.folder), config.go_version);
}

std::optional<fs::path> go_toolchain_dir(const std::optional<std::string>& version, const fs::path& runtimes_dir) {
    if (!version) return std::nullopt;
    return runtimes::go_install_dir(runtimes_dir, *version);
}

std::string ruby_env_for_site(const config::Config& config, const sites::Site& site) {
    if (auto version = runtimes::ruby_runtime_for_site(config, site)) return *version;
    return runtimes::default_ruby_version(runtimes::detect_ruby_version(site.folder), config.ruby_version);
}

void put_first_on_path(EnvList& env, const std::optional<fs::path>& folder) {
    if (!folder) return;
    for (auto& [name, value] : env) {
        if (name != "PATH") continue;
        value = runtimes::path_value({folder->string()}, value);
        return;
    }
}

} // namespace

fs::path runners_dir(const fs::path& data_dir) { return data_dir / "generated" / "scratch"; }

Status write_runner_files(const fs::path& dir) {
    if (auto made = platform::ensure_private_dir(dir); !made) return made;
    const std::pair<std::string_view, std::string_view> files[] = {
        {"runner.php", runner_php_source},
        {"runner.py", runner_py_source},
        {"runner.rb", runner_rb_source},
        {"support.mjs", support_mjs_source},
    };
    for (const auto& [name, text] : files) {
        const auto path = dir / name;
        if (read_all(path) == text) continue;
        if (auto written = write_text(path, text); !written) return written;
    }
    return {};
}

std::expected<fs::path, std::string> find_runtime_program(std::string_view name, std::string_view display,
                                                          const EnvList& env) {
    const auto* path = env_value(env, "PATH");
    if (path)
        if (auto found = platform::find_program_on_path(name, *path)) return *found;
    return std::unexpected(fmt::format("{} isn't installed. Install it in Runtimes, then run this again.", display));
}

std::vector<std::string> node_run_arguments(const fs::path& site_folder, std::optional<unsigned> major) {
    std::vector<std::string> args;
    const bool old = major && *major < 22;
    if (!old) args.emplace_back("--disable-warning=ExperimentalWarning");
    if (present(site_folder / "node_modules" / "tsx" / "package.json")) {
        args.emplace_back("--import");
        args.emplace_back("tsx");
    }
    args.emplace_back(old ? "--input-type=module" : "--input-type=module-typescript");
    return args;
}

asio::awaitable<std::expected<RunCommand, std::string>> prepare_run_command(std::shared_ptr<engine::Engine> engine,
                                                                           fs::path run_folder, std::string code,
                                                                           sites::Site site, ScratchpadDriver driver) {
    using Out = std::expected<RunCommand, std::string>;
    RunCommand command;
    command.runners_dir = runners_dir(data_dir_of(*engine));
    if (auto written = write_runner_files(command.runners_dir); !written)
        co_return Out(std::unexpect, fmt::format("Couldn't write Quenlo's runners: {}", written.error().message()));
    command.code_path = run_folder / "code.txt";
    if (auto saved = write_text(command.code_path, code); !saved)
        co_return Out(std::unexpect, fmt::format("Couldn't save the code to run: {}", saved.error().message()));
    command.events_path = run_folder / "events.ndjson";

    const auto family = driver_family(driver);
    std::string php_line;
    if (family == DriverFamily::php) {
        php_line = runtimes::php::php_version_for_site(*engine, site).version;
        const auto php =
            php_of(*engine) ? runtimes::php::php_exe_path(*php_of(*engine), php_line) : fs::path();
        if (!php_of(*engine) || !present(php)) {
            // Not a conditional expression: GCC frees an awaited result there before it is read.
            Status installed = fail("PHP isn't set up");
            if (php_of(*engine)) installed = co_await runtimes::php::ensure_php_version(php_of(*engine), php_line);
            if (!installed)
                co_return Out(std::unexpect,
                              fmt::format("PHP {} couldn't be installed: {}", php_line, installed.error().message()));
        }
    }
    command.env = runtimes::php::runtime_env_for_site(*engine, site, php_line.empty()
                                                                         ? runtimes::php::php_version_for_site(*engine, site).version
                                                                         : php_line);
    for (auto& [name, value] : monitor::collector_env(*engine, site.name))
        if (!env_value(command.env, name)) command.env.emplace_back(std::move(name), std::move(value));
    command.env.emplace_back("WYVEL_SCRATCH_EVENTS", command.events_path.string());
    command.env.emplace_back("WYVEL_SCRATCH_CODE", command.code_path.string());
    command.env.emplace_back("WYVEL_SCRATCH_ROOT", site.folder.string());
    command.env.emplace_back("WYVEL_SCRATCH_DRIVER", std::string(driver_text(driver)));
    command.env.emplace_back("WYVEL_SCRATCH_HOST", site.domain);
    command.env.emplace_back("NO_COLOR", "1");
    command.env.emplace_back("FORCE_COLOR", "0");
    if (site.kind.variant == sites::KindVariant::Python && !site.kind.app_target.empty())
        command.env.emplace_back("WYVEL_SCRATCH_APP", site.kind.app_target);

    const auto config = engine::config_snapshot(*engine);
    const auto runtimes_folder = data_dir_of(*engine) / "runtimes";
    switch (family) {
    case DriverFamily::php: {
        auto made = runtimes::php::ensure_php_ini_dir(*php_of(*engine), php_line);
        if (!made)
            co_return Out(std::unexpect, fmt::format("Couldn't write PHP's settings: {}", made.error().message()));
        // A static or command site's environment has no PHP settings of its own.
        command.env.emplace_back("PHPRC", made->string());
        command.env.emplace_back("PHP_INI_SCAN_DIR", runtimes::php::cli_ini_scan_dirs(*php_of(*engine), php_line, *made));
        command.env.emplace_back("WYVEL_SCRATCH_PREPEND",
                                 monitor::prepend_php_path(data_dir_of(*engine)).string());
        command.program = runtimes::php::php_exe_path(*php_of(*engine), php_line);
        command.args = {"-d", "display_errors=stderr", (command.runners_dir / "runner.php").string()};
        break;
    }
    case DriverFamily::python: {
        auto uv = runtimes::uv_at_hand(*engine);
        if (!uv) co_return Out(std::unexpect, runtimes::uv_missing_text());
        command.program = *uv;
        command.args = python_runner_args(site);
        command.args.emplace_back("python");
        command.args.push_back((command.runners_dir / "runner.py").string());
        break;
    }
    case DriverFamily::ruby: {
        put_first_on_path(command.env, runtimes::ruby_exe_path(runtimes_folder, ruby_env_for_site(config, site)));
        auto ruby = find_runtime_program("ruby", "Ruby", command.env);
        if (!ruby) co_return Out(std::unexpect, ruby.error());
        command.program = *ruby;
        command.args = {(command.runners_dir / "runner.rb").string()};
        break;
    }
    case DriverFamily::go: {
        put_first_on_path(command.env, go_toolchain_dir(go_env_for_site(config, site), runtimes_folder));
        auto go = find_runtime_program("go", "Go", command.env);
        if (!go) co_return Out(std::unexpect, go.error());
        command.program = *go;
        const auto main_go = run_folder / "main.go";
        if (auto written = write_text(main_go, wrap_go_program(code)); !written)
            co_return Out(std::unexpect, fmt::format("Couldn't write the Go program: {}", written.error().message()));
        const auto overlay = run_folder / "overlay.json";
        nlohmann::json replace{{(site.folder / ".wyvel-scratch" / "main.go").string(), main_go.string()}};
        if (auto written = write_text(overlay, nlohmann::json{{"Replace", replace}}.dump()); !written)
            co_return Out(std::unexpect, fmt::format("Couldn't write the Go overlay: {}", written.error().message()));
        command.args = {"run", "-overlay", overlay.string(), "./.wyvel-scratch"};
        command.go_source = main_go;
        break;
    }
    case DriverFamily::bun:
    case DriverFamily::deno:
    case DriverFamily::node: {
        command.stdin_text = js_scratch_source(code, command.runners_dir / "support.mjs");
        const bool bun = family == DriverFamily::bun;
        const bool deno = family == DriverFamily::deno;
        std::optional<std::string> node_version;
        std::optional<fs::path> node_folder;
        if (bun || deno) {
            put_first_on_path(command.env,
                              runtimes::tool_bin_dir(runtimes_folder, bun ? runtimes::bun_tool : runtimes::deno_tool));
        } else {
            node_version = runtimes::node_runtime_for_site(config, site);
            if (node_version) node_folder = runtimes::node_install_dir(runtimes_folder, *node_version);
            put_first_on_path(command.env, node_folder);
        }
        auto program = bun ? find_runtime_program("bun", "Bun", command.env)
                     : deno ? find_runtime_program("deno", "Deno", command.env)
                            : find_runtime_program("node", "Node", command.env);
        if (!program) co_return Out(std::unexpect, program.error());
        command.program = *program;
        if (bun) {
            command.args = {"run", "-"};
        } else if (deno) {
            command.args = {"run", "-A", "--ext=ts", "-"};
        } else if (node_version && node_folder) {
            // The installed line says its major; node is asked only when that isn't known.
            command.args = node_run_arguments(site.folder, whole_number(*node_version));
        } else {
            auto probe = [node = *program, env = command.env] { return node_major(node, env); };
            auto major = co_await run_blocking(std::move(probe));
            command.args = node_run_arguments(site.folder, major ? *major : std::nullopt);
        }
        break;
    }
    }
    co_return command;
}

std::string runtime_label(const engine::Engine& engine, const sites::Site& site, ScratchpadDriver driver) {
    const auto config = engine::config_snapshot(engine);
    auto with = [](std::string_view name, const std::optional<std::string>& version) {
        return version && !version->empty() ? fmt::format("{} {}", name, *version) : std::string(name);
    };
    switch (driver_family(driver)) {
    case DriverFamily::php:
        return with("PHP", runtimes::php::php_version_for_site(engine, site).version);
    case DriverFamily::python: {
        auto version = site.settings->runtime_version;
        if (!version) version = runtimes::read_python_version_file(site.folder);
        return with("Python", version);
    }
    // The lines a run starts from, so the view names what runs.
    case DriverFamily::ruby: return with("Ruby", ruby_env_for_site(config, site));
    case DriverFamily::bun: return "Bun";
    case DriverFamily::deno: return "Deno";
    case DriverFamily::go: return with("Go", go_env_for_site(config, site));
    case DriverFamily::node: return with("Node", runtimes::node_runtime_for_site(config, site));
    }
    return {};
}

} // namespace wyvel::scratchpads
