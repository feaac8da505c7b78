#include "core/monitor/agents/site_agents.hpp"

#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/agents/exporter_env.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/platform/files.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

namespace wyvel::monitor {

extern const std::string_view agent_node_agent_mjs;
extern const std::string_view agent_ruby_wyvel_monitor_rb;
extern const std::string_view agent_python_wyvel_monitor___init___py;
extern const std::string_view agent_python_wyvel_monitor_boot_py;
extern const std::string_view agent_python_wyvel_monitor_core_py;
extern const std::string_view agent_python_wyvel_monitor_django_hooks_py;
extern const std::string_view agent_python_wyvel_monitor_flask_hooks_py;
extern const std::string_view agent_python_wyvel_monitor_hooks_py;
extern const std::string_view agent_python_wyvel_monitor_jobs_py;
extern const std::string_view agent_python_wyvel_monitor_run_py;
extern const std::string_view agent_python_wyvel_monitor_sql_py;
extern const std::string_view agent_python_wyvel_monitor_sqlalchemy_hooks_py;
extern const std::string_view agent_python_wyvel_monitor_web_py;

namespace {

std::optional<std::string> own(const SiteProcessFacts& facts, const std::string& name) {
    auto found = facts.own_env.find(name);
    if (found == facts.own_env.end()) return std::nullopt;
    return found->second;
}

void append(supervisor::ProcessLaunch& launch, EnvPairs pairs) {
    for (auto& pair : pairs) launch.env.push_back(std::move(pair));
}

} // namespace

bool is_node_command(std::string_view command) {
    const auto start = command.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    command.remove_prefix(start);
    auto word = command.substr(0, command.find_first_of(" \t"));
    if (auto slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
    return word == "node" || word == "npm" || word == "npx" || word == "pnpm" || word == "yarn";
}

bool node_supports_import(std::string_view output) {
    while (!output.empty() && output.front() == 'v') output.remove_prefix(1);
    while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) output.remove_suffix(1);
    auto number = [](std::string_view text) -> std::optional<std::uint32_t> {
        if (text.starts_with('+')) text.remove_prefix(1);
        std::uint32_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return n;
    };
    const auto dot = output.find('.');
    const auto major = number(output.substr(0, dot));
    if (!major) return false;
    std::uint32_t minor = 0;
    if (dot != std::string_view::npos) {
        auto rest = output.substr(dot + 1);
        minor = number(rest.substr(0, rest.find('.'))).value_or(0);
    }
    if (*major == 18) return minor >= 19;
    if (*major == 20) return minor >= 6;
    return *major >= 21;
}

void add_monitor_env(const engine::Engine& engine, const SiteProcessFacts& facts, supervisor::ProcessLaunch& launch) {
    const auto listening = engine::listening_snapshot(engine);
    const std::string token = monitor_of(engine) ? monitor_of(engine)->token : std::string();
    if (auto otlp = listening.otlp.value_or(0); otlp != 0) {
        OtelEnvInput in;
        in.site = facts.site;
        for (const auto& [name, value] : facts.own_env) in.settings_names.push_back(name);
        in.dotenv_names = site_dotenv_names(facts.folder);
        in.endpoint = "http://127.0.0.1:" + std::to_string(otlp);
        in.token = token;
        in.redirect_own = facts.otel_to_wyvel;
        in.deno = facts.deno;
        append(launch, otel_exporter_env(in));
    }

    const auto collector = listening.dumps.value_or(0);
    if (!engine::capture_dumps_snapshot(engine) || token.empty() || collector == 0 || facts.no_agent) return;
    const auto generated = data_dir_of(engine) / "generated";
    EnvPairs hook;
    if (facts.python) {
        if (launch.args.empty()) return;
        hook = {{"WYVEL_TARGET", launch.args.back()},
                {"WYVEL_INTERFACE", facts.wsgi ? "wsgi" : "asgi"},
                {"PYTHONPATH", prepend_to_path_list((generated / "python").string(), own(facts, "PYTHONPATH"))}};
    } else if (facts.framework == "Rack" || facts.framework == "Rails") {
        auto rubyopt = own(facts, "RUBYOPT");
        hook = {{"RUBYLIB", prepend_to_path_list((generated / "ruby").string(), own(facts, "RUBYLIB"))},
                {"RUBYOPT", rubyopt && !rubyopt->empty() ? *rubyopt + " -rwyvel_monitor" : "-rwyvel_monitor"}};
    } else {
        const auto& f = facts.framework;
        if (!facts.supports_import || !is_node_command(facts.command) || f == "Laravel Octane" || f == "Eleventy" ||
            f == "Vite" || facts.extra_runtime)
            return;
        auto import = node_agent_import_arg(generated);
        if (!import) return;
        // Node splits its options at blanks only: a tab would join two options into one.
        auto options = own(facts, "NODE_OPTIONS");
        hook = {{"NODE_OPTIONS", options && !options->empty() ? *options + " " + *import : *import}};
    }
    // An agent that wasn't written would stop the process at its start.
    std::error_code ec;
    const auto agent = facts.python ? generated / "python" / "wyvel_monitor" / "boot.py"
                       : hook.front().first == "RUBYLIB" ? generated / "ruby" / "wyvel_monitor.rb"
                                                          : generated / "node" / "agent.mjs";
    if (!std::filesystem::is_regular_file(agent, ec)) return;
    if (facts.python) launch.args.back() = "wyvel_monitor.boot:app";
    append(launch, std::move(hook));
    append(launch, collector_env(engine, facts.site));
}

EnvPairs collector_env(const engine::Engine& engine, const std::string& site) {
    const auto collector = engine::listening_snapshot(engine).dumps.value_or(0);
    if (collector == 0) return {};
    return monitor_env_pairs(site, collector, monitor_of(engine) ? monitor_of(engine)->token : std::string());
}

Status write_language_agents(const std::filesystem::path& data_dir) {
    const auto generated = data_dir / "generated";
    const std::array<std::pair<std::string_view, std::string_view>, 13> files{{
        {"node/agent.mjs", agent_node_agent_mjs},
        {"ruby/wyvel_monitor.rb", agent_ruby_wyvel_monitor_rb},
        {"python/wyvel_monitor/__init__.py", agent_python_wyvel_monitor___init___py},
        {"python/wyvel_monitor/boot.py", agent_python_wyvel_monitor_boot_py},
        {"python/wyvel_monitor/core.py", agent_python_wyvel_monitor_core_py},
        {"python/wyvel_monitor/django_hooks.py", agent_python_wyvel_monitor_django_hooks_py},
        {"python/wyvel_monitor/flask_hooks.py", agent_python_wyvel_monitor_flask_hooks_py},
        {"python/wyvel_monitor/hooks.py", agent_python_wyvel_monitor_hooks_py},
        {"python/wyvel_monitor/jobs.py", agent_python_wyvel_monitor_jobs_py},
        {"python/wyvel_monitor/run.py", agent_python_wyvel_monitor_run_py},
        {"python/wyvel_monitor/sql.py", agent_python_wyvel_monitor_sql_py},
        {"python/wyvel_monitor/sqlalchemy_hooks.py", agent_python_wyvel_monitor_sqlalchemy_hooks_py},
        {"python/wyvel_monitor/web.py", agent_python_wyvel_monitor_web_py},
    }};
    if (auto made = platform::ensure_private_dir(generated); !made) return made;
    for (const auto& [name, text] : files) {
        const auto path = generated / name;
        for (auto folder = path.parent_path(); folder != generated; folder = folder.parent_path())
            if (auto made = platform::ensure_private_dir(folder); !made) return made;
        // Running processes may load an agent at any moment: each file changes whole, and only
        // when its text does.
        if (auto written = platform::write_generated_file(path, text); !written) return written;
    }
    return {};
}

} // namespace wyvel::monitor
