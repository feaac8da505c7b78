#include "core/site_processes/first_visit.hpp"

#include "core/base/async/keyed_lock.hpp"
#include "core/base/log.hpp"
#include "core/base/quoting.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/monitor/agents/site_agents.hpp"
#include "core/platform/program_path.hpp"
#include "core/ports/free_port.hpp"
#include "core/running/command.hpp"
#include "core/runtimes/installers/github_tool.hpp"
#include "core/runtimes/installers/node.hpp"
#include "core/runtimes/installers/python.hpp"
#include "core/runtimes/installers/ruby.hpp"
#include "core/runtimes/project_versions.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/services/running/service_control.hpp"
#include "core/services/service_list.hpp"
#include "core/services/service_state.hpp"
#include "core/site_processes/site_processes.hpp"
#include "core/supervisor/site_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <sstream>
#include <vector>

namespace wyvel::site_processes {
namespace {

// Starts the site's own server on a free port, or keeps the one running as asked.
asio::awaitable<Result<std::uint16_t>> start_site_server(std::shared_ptr<engine::Engine> engine, sites::Site site);

namespace fs = std::filesystem;
using Kind = supervisor::ProcessStatus::Kind;

constexpr std::string_view log_target = "wyvel_core::site_processes";

std::string_view base_name(std::string_view word) {
    const auto slash = word.find_last_of("/\\");
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), word) != names.end();
}

bool is_there(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

asio::awaitable<void> wait_for_hot_file(fs::path folder, VisitTimes times) {
    const auto hot = folder / "public" / "hot";
    const auto deadline = std::chrono::steady_clock::now() + times.hot_file_wait;
    for (;;) {
        auto look = [hot] { return is_there(hot); };
        auto found = co_await run_blocking(std::move(look));
        if ((found && *found) || std::chrono::steady_clock::now() >= deadline) co_return;
        co_await sleep_for(times.hot_file_step);
    }
}

asio::awaitable<Result<std::uint16_t>> reverb_upstream(std::shared_ptr<engine::Engine> engine, VisitTimes times) {
    const auto settings = engine::config_snapshot(*engine);
    const auto listed = services::list_services(settings.services);
    auto reverb = std::find_if(listed.begin(), listed.end(),
                               [](const services::Service& s) { return s.kind() == services::ServiceKind::reverb; });
    if (reverb == listed.end()) co_return fail("Reverb isn't set up. Turn it on in Services.");
    const auto key = "service:" + reverb->id;
    if (supervisor_of(*engine)->process_status(key).kind == Kind::running) co_return reverb->port;

    auto start = [engine, id = reverb->id]() -> Result<void> {
        auto job = services::start_service(engine, id);
        if (!job) return fail(job.error().text());
        return {};
    };
    auto started = co_await run_blocking(std::move(start));
    if (!started) co_return fail(started.error().message());
    auto found = services::find_service(*engine, reverb->id);
    if (!found) co_return fail(found.error().text());
    for (int check = 0; check < times.service_checks; ++check) {
        const auto status = supervisor_of(*engine)->process_status(key);
        if (status.kind == Kind::running) co_return found->port;
        if (status.kind == Kind::failed) co_return fail(status.message);
        co_await sleep_for(times.service_step);
    }
    // The forward finds out whether it listens by now.
    co_return found->port;
}

} // namespace

bool is_vite_dev_command(std::string_view command) {
    std::vector<std::string> all;
    {
        std::istringstream in{std::string(command)};
        for (std::string word; in >> word;) all.push_back(std::move(word));
    }
    std::vector<std::string_view> words;
    bool leading = true;
    for (const auto& word : all) {
        if (word.starts_with('-')) continue;  // options
        if (leading && word.find('=') != std::string::npos) continue;  // VAR=value before the program
        leading = false;
        words.push_back(word);
    }
    if (words.empty()) return false;
    const auto at = [&words](std::size_t i) { return i < words.size() ? words[i] : std::string_view(); };
    if (base_name(at(0)) == "vite") return true;
    if (one_of(at(0), {"npx", "pnpx", "bunx"}) && base_name(at(1)) == "vite") return true;
    if (at(1) == "run" && at(2) == "dev" && one_of(at(0), {"npm", "bun", "composer", "pnpm", "yarn"})) return true;
    if (at(1) == "dev" && one_of(at(0), {"pnpm", "yarn", "bun", "composer"})) return true;
    if (at(1) == "exec" && one_of(at(0), {"pnpm", "yarn", "bun", "npm"}) && base_name(at(2)) == "vite") return true;
    return false;
}

bool needs_vite_hot_file(const fs::path& folder) {
    if (!is_there(folder / "artisan")) return false;
    constexpr std::array<std::string_view, 4> extensions{"js", "ts", "mjs", "mts"};
    const bool has_config = std::any_of(extensions.begin(), extensions.end(), [&folder](std::string_view ext) {
        return is_there(folder / ("vite.config." + std::string(ext)));
    });
    return has_config && !is_there(folder / "public" / "hot") && !is_there(folder / "public" / "build" / "manifest.json");
}

asio::awaitable<void> start_site_on_visit(std::weak_ptr<engine::Engine> weak, sites::SiteVisits& visits, sites::Site site,
                                          VisitTimes times) {
    auto engine = weak.lock();
    if (!engine || !visits.first(site.name)) co_return;
    bool vite = false;
    for (const auto& process : site.settings->processes) {
        if (!process.start_on_visit || process.once) continue;
        const auto key = supervisor::process_key(site.name, process.id);
        if (status_is_active(supervisor_of(*engine)->process_status(key))) continue;
        auto started = co_await start_site_process(engine, site.name, process.id);
        if (!started) {
            log::warn(log_target, "couldn't start a process on the site's first visit",
                      {{"site", site.name}, {"process", process.id}, {"error", started.error().text()}});
            continue;
        }
        if (is_vite_dev_command(process.command)) vite = true;
    }
    if (!vite) co_return;
    auto needs = [folder = site.folder] { return needs_vite_hot_file(folder); };
    auto waits = co_await run_blocking(std::move(needs));
    if (waits && *waits) co_await wait_for_hot_file(site.folder, times);
}

std::optional<std::uint16_t> running_port(const supervisor::Supervisor& supervisor, const std::string& key) {
    auto entry = supervisor.entry(key);
    if (!entry || !status_is_active(entry->status)) return std::nullopt;
    for (const auto& [name, value] : entry->launch.env) {
        if (name != "PORT") continue;
        std::uint16_t port = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
        if (ec == std::errc() && end == value.data() + value.size() && port != 0) return port;
    }
    return std::nullopt;
}

asio::awaitable<Result<std::uint16_t>> start_site_upstream(std::weak_ptr<engine::Engine> weak, sites::Site site,
                                                           VisitTimes times) {
    auto engine = weak.lock();
    if (!engine) co_return fail("Quenlo is shutting down");
    if (site.origin == sites::SiteOrigin::Service) co_return co_await reverb_upstream(engine, times);
    co_return co_await start_site_server(engine, std::move(site));
}

asio::awaitable<void> start_renamed_site_server(std::weak_ptr<engine::Engine> weak, sites::Site site) {
    auto engine = weak.lock();
    if (!engine) co_return;
    const auto name = site.name;
    auto started = co_await start_site_server(std::move(engine), std::move(site));
    if (!started) log::warn(log_target, "couldn't start the site", {{"site", name}, {"error", started.error().message()}});
}

namespace {

// Whether the site's Node takes --import: from its Node line (a whole major of 20 or more), else
// from what the node its PATH finds says it is.
asio::awaitable<bool> node_supports_import(std::shared_ptr<engine::Engine> engine, sites::Site site) {
    auto whole_at_least_20 = [](std::string_view text) {
        if (text.starts_with('+')) text.remove_prefix(1);
        unsigned major = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), major);
        return ec == std::errc() && end == text.data() + text.size() && major >= 20;
    };
    if (auto line = runtimes::node_runtime_for_site(engine::config_snapshot(*engine), site)) co_return whole_at_least_20(*line);
    platform::SpawnRequest probe;
    probe.program = "node";
    probe.args = {"--version"};
    probe.env = {{"PATH", runtimes::site_path_value(*engine, site)}};
    auto run = [probe = std::move(probe)]() mutable {
        return running::run_command_with_timeout(std::move(probe), std::chrono::seconds(5), 4096);
    };
    auto ran = co_await run_blocking(std::move(run));
    if (!ran || ran->status != 0) co_return false;
    co_return monitor::node_supports_import(ran->stdout_bytes);
}

// The lines the site's process asks for, installed before it starts; a Ruby that can't be had
// is taken from the PATH when there is one.
asio::awaitable<Result<void>> ensure_site_runtimes(std::shared_ptr<engine::Engine> engine, const sites::Site& site) {
    const auto config = engine::config_snapshot(*engine);
    const auto runtimes_dir = data_dir_of(*engine) / "runtimes";
    const auto* extra = runtimes::site_process_runtime(site);
    const auto& framework = site.kind.framework;
    const bool command = site.kind.variant == sites::KindVariant::Command;
    if (command && framework != "Go" && framework != "Laravel Octane" && !(extra && extra->name == "Deno")) {
        if (auto line = runtimes::node_runtime_for_site(config, site); line && !runtimes::node_install_dir(runtimes_dir, *line)) {
            if (auto installed = co_await runtimes::install_runtime(engine, "Node", *line); !installed)
                co_return fail(fmt::format("Couldn't install Node {}: {}", *line, installed.error().text()));
        }
    }
    if (auto line = runtimes::ruby_runtime_for_site(config, site); line && !runtimes::ruby_exe_path(runtimes_dir, *line)) {
        if (auto installed = co_await runtimes::install_runtime(engine, "Ruby", *line); !installed) {
            auto why = installed.error().text();
            if (platform::find_program_on_path("ruby", tool_env_of(*engine).path)) {
                log::info(log_target, "using the ruby on the PATH", {{"site", site.name}, {"error", why}});
            } else {
                while (why.ends_with('.')) why.pop_back();
                co_return fail(fmt::format("Couldn't install Ruby {}: {}. Install Ruby yourself (for example with your "
                                           "version manager), then start the site again.",
                                           *line, why));
            }
        }
    }
    if (command && framework == "Go") {
        auto line = runtimes::go_runtime_for_site(config, site);
        if (!line)
            co_return fail(fmt::format("This project's go.mod needs a newer Go than Quenlo offers (newest: {}).",
                                       runtimes::offered_go_versions[0]));
        if (!runtimes::go_install_dir(runtimes_dir, *line)) {
            if (auto installed = co_await runtimes::install_runtime(engine, "Go", *line); !installed)
                co_return fail(fmt::format("Couldn't install Go {}: {}", *line, installed.error().text()));
        }
    }
    co_return Result<void>{};
}

// Visits that arrive together must agree on one port: each would otherwise pick its own and
// replace the server the other one just started.
KeyedLock& site_server_starts() {
    static KeyedLock locks;
    return locks;
}

asio::awaitable<Result<std::uint16_t>> start_site_server(std::shared_ptr<engine::Engine> engine, sites::Site site) {
    const auto key = "site:" + site.name;
    auto one_start = co_await site_server_starts().lock(key);
    supervisor::SiteServer server;
    server.name = site.name;
    server.folder = site.folder.string();
    switch (site.kind.variant) {
    case sites::KindVariant::Command: {
        server.server = supervisor::CommandServer{supervisor::host_bind_flags(site.kind.command), site.kind.framework};
        if (site.kind.framework != "Laravel Octane") break;
        // FrankenPHP's own Caddyfile listens on every address; ours binds it to loopback.
        auto write = [data = data_dir_of(*engine), server] { return supervisor::octane_command(data, server); };
        auto caddyfile = co_await run_blocking(std::move(write));
        if (caddyfile && *caddyfile)
            std::get<supervisor::CommandServer>(server.server).line += " --caddyfile=" + sh_quote((*caddyfile)->string());
        break;
    }
    case sites::KindVariant::Python:
        server.server = supervisor::PythonServer{site.kind.app_target, site.kind.interface == sites::PythonInterface::Wsgi};
        server.python_runner_args = {"run"};
        break;
    default:
        co_return fail(fmt::format("{} isn't served by a server of its own.", site.domain));
    }
    for (const auto& [name, value] : site.settings->env) server.env[name] = value;
    supervisor::RuntimePaths paths{tool_env_of(*engine).path, tool_env_of(*engine).ca_bundle.string(),
                                   tool_env_of(*engine).uv.string()};

    auto port = running_port(*supervisor_of(*engine), key);
    if (!port) {
        auto pick = [] { return ports::free_local_port(); };
        auto picked = co_await run_blocking(std::move(pick));
        if (!picked) co_return fail(picked.error().message());
        port = *picked;
    }
    auto launch = supervisor::expand_port_placeholders(server, *port, std::nullopt, paths);
    if (!launch) co_return fail(fmt::format("{} isn't served by a server of its own.", site.domain));
    if (site.kind.variant == sites::KindVariant::Python && !runtimes::uv_at_hand(*engine))
        co_return fail("Python sites need uv. Install it with: pipx install uv");
    monitor::SiteProcessFacts facts{.site = site.name,
                                    .folder = site.folder,
                                    .own_env = server.env,
                                    .otel_to_wyvel = site.settings->otel_to_wyvel,
                                    .no_agent = site.settings->no_agent,
                                    .python = site.kind.variant == sites::KindVariant::Python,
                                    .wsgi = site.kind.interface == sites::PythonInterface::Wsgi,
                                    .framework = site.kind.framework,
                                    .command = site.kind.command};
    if (const auto* extra = runtimes::site_process_runtime(site)) {
        facts.extra_runtime = true;
        facts.deno = extra->name == "Deno";
    }
    if (!facts.python && monitor::is_node_command(facts.command)) facts.supports_import = co_await node_supports_import(engine, site);
    monitor::add_monitor_env(*engine, facts, *launch);
    if (auto ready = co_await ensure_site_runtimes(engine, site); !ready) co_return fail(ready.error());
    // The process finds the lines its site asks for first, as the site's tools do.
    const auto path = runtimes::site_path_value(*engine, site);
    for (auto& [name, value] : launch->env)
        if (name == "PATH") value = path;
    if (facts.python && !site.settings->runtime_version && !runtimes::read_python_version_file(site.folder)) {
        if (auto line = engine::config_snapshot(*engine).python_version) launch->env.emplace_back("UV_PYTHON", *line);
    }
    auto started = co_await supervisor::ensure_process_running(supervisor_of(*engine), std::move(*launch));
    if (!started) co_return fail(started.error().message());
    co_return *port;
}

} // namespace

} // namespace wyvel::site_processes
