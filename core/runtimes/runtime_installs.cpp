#include "core/runtimes/runtime_installs.hpp"

#include "core/api/answers.hpp"
#include "core/config/config.hpp"
#include "core/config/php_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/error_status.hpp"
#include "core/api/router.hpp"
#include "core/api/state.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/operations.hpp"
#include "core/runtimes/installers/github_tool.hpp"
#include "core/runtimes/runtimes_of.hpp"
#include "core/services/board.hpp"
#include "core/runtimes/installers/go.hpp"
#include "core/runtimes/installed_versions.hpp"
#include "core/runtimes/installers/node.hpp"
#include "core/runtimes/node_cli.hpp"
#include "core/runtimes/project_versions.hpp"
#include "core/runtimes/installers/ruby.hpp"
#include "core/runtimes/runtime_updates.hpp"
#include "core/runtimes/runtime_views.hpp"
#include "core/services/services_of.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <span>

namespace wyvel::runtimes {

namespace fs = std::filesystem;

RuntimesState::RuntimesState() = default;
RuntimesState::~RuntimesState() = default;

namespace {

constexpr std::string_view php_lines[] = {"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0"};

fs::path runtimes_dir(const engine::Engine& engine) { return data_dir_of(engine) / "runtimes"; }

bool contains(std::span<const std::string_view> lines, std::string_view version) {
    return std::find(lines.begin(), lines.end(), version) != lines.end();
}

std::span<const std::string_view> published_lines(std::string_view name) {
    if (name == "Node") return offered_node_lines;
    if (name == "Go") return offered_go_versions;
    if (name == "Ruby") return offered_ruby_versions;
    if (name == "Python") return offered_python_lines;
    return {};
}

engine::EngineError install_error(const downloads::InstallError& error) { return install_failure(error.text()); }

std::vector<SystemLine> system_lines(const engine::Engine& engine) {
    if (!runtimes_of(engine)) return {};
    std::lock_guard lock(runtimes_of(engine)->system_lock);
    return runtimes_of(engine)->system_lines;
}

InstallContext install_context(const std::shared_ptr<engine::Engine>& engine, const std::string& label) {
    InstallContext context;
    context.runtimes_dir = runtimes_dir(*engine);
    context.progress = [engine, label](float fraction) { record_install_progress(*engine, label, fraction); };
    context.unverified = [engine, label](const std::string& url) {
        {
            std::lock_guard lock(runtimes_of(*engine)->progress_lock);
            runtimes_of(*engine)->unverified[label] = url;
        }
        engine::emit_state_changed(*engine);
    };
    return context;
}

// The installer of the kind; Python's failure is a plain sentence, the others' an install error.
asio::awaitable<engine::EngineResult<void>> run_installer(std::shared_ptr<engine::Engine> engine, std::string name,
                                                          std::string version, std::string label) {
    auto& state = *runtimes_of(*engine);
    if (name == "PHP") {
        if (!state.install_php)
            co_return std::unexpected(
                engine::EngineError::other("PHP can't be installed while Quenlo is starting. Try again in a moment."));
        auto installed = co_await state.install_php(version);
        if (!installed) co_return std::unexpected(install_failure(installed.error().message()));
        co_return engine::EngineResult<void>{};
    }
    if (auto system = system_line_of(*engine, name, version)) {
        auto link = [line = *system, dir = runtimes_dir(*engine), source = state.system] {
            return link_system_line(line, dir, source);
        };
        auto linked = co_await run_blocking(std::move(link));
        if (!linked) co_return std::unexpected(engine::EngineError::other(linked.error().message()));
        if (!*linked) co_return std::unexpected(install_error(linked->error()));
        if (name == "Python") co_await refresh_installed_pythons(engine);
        co_return engine::EngineResult<void>{};
    }
    if (name == "Python") {
        auto failure = co_await install_python(engine, version);
        if (failure) co_return std::unexpected(engine::EngineError::other(*failure));
        co_return engine::EngineResult<void>{};
    }

    auto context = install_context(engine, label);
    // The builds list's digests go first wherever it lists a file; Ruby comes only from it.
    auto manifest = co_await state.builds.get(true);
    if (manifest) {
        context.manifest = *manifest;
    } else if (name == "Ruby") {
        co_return std::unexpected(install_error(manifest.error()));
    } else {
        log::debug("runtimes", "installing without Quenlo's builds list", {{"error", manifest.error().text()}});
    }
    downloads::InstallResult<fs::path> installed;
    if (name == "Node") {
        installed = co_await install_node(context, version);
    } else if (name == "Go") {
        installed = co_await install_go(context, version);
    } else if (name == "Ruby") {
        installed = co_await install_ruby(context, version);
    } else {
        installed = co_await install_github_tool(context, &github_tool_named(name));
    }
    if (!installed) co_return std::unexpected(install_error(installed.error()));
    log::info("runtimes", "installed", {{"runtime", label}, {"folder", installed->string()}});
    co_return engine::EngineResult<void>{};
}

// Node, Go, Ruby and Python lines found in place; the others are the installers' own business.
bool line_installed(const engine::Engine& engine, std::string_view name, const std::string& version) {
    const auto runtimes = runtimes_dir(engine);
    if (name == "Node") return node_install_dir(runtimes, version).has_value();
    if (name == "Go") return go_install_dir(runtimes, version).has_value();
    if (name == "Ruby") return ruby_exe_path(runtimes, version).has_value();
    if (name != "Python") return false;
    if (auto packaged = system_line_of(engine, name, version)) return system_line_installed(runtimes, *packaged);
    std::lock_guard lock(runtimes_of(engine)->pythons_lock);
    return runtimes_of(engine)->installed_pythons.contains(version);
}

platform::KeptReads<RuntimesState::FolderRead>& folder_reads(const engine::Engine& engine) {
    auto& state = *runtimes_of(engine);
    std::call_once(state.folder_reads_made, [&] {
        // Deep enough for node/<major>/node-v<x>/bin and ruby/<line>/ruby/bin; what an install is
        // still unpacking or has put aside counts once it is renamed into place.
        auto staged = [](const fs::path& below) {
            const auto name = below.filename().native();
            return name.ends_with(".partial") || name.ends_with(".download") || name.ends_with(".old");
        };
        state.folder_reads = std::make_unique<platform::KeptReads<RuntimesState::FolderRead>>(
            std::vector<platform::WatchedTree::Root>{{runtimes_dir(engine), 4, staged}});
    });
    return *state.folder_reads;
}

} // namespace

std::optional<SystemLine> system_line_of(const engine::Engine& engine, std::string_view name, std::string_view line) {
    for (auto& system : system_lines(engine))
        if (system.name == name && system.line == line) return system;
    return std::nullopt;
}

void record_install_progress(engine::Engine& engine, const std::string& label, std::optional<float> fraction) {
    {
        std::lock_guard lock(runtimes_of(engine)->progress_lock);
        if (fraction) {
            runtimes_of(engine)->install_progress[label] = *fraction;
        } else {
            runtimes_of(engine)->install_progress.erase(label);
        }
    }
    engine::emit_state_changed(engine);
}

engine::EngineError install_failure(std::string text) {
    return engine::EngineError::wrap(engine::EngineErrorKind::install, {std::move(text), std::nullopt, 500});
}

void set_job_progress(engine::Engine& engine, const std::string& key, std::optional<std::string> text) {
    {
        std::lock_guard lock(runtimes_of(engine)->progress_lock);
        if (text) {
            runtimes_of(engine)->job_progress[key] = std::move(*text);
        } else {
            runtimes_of(engine)->job_progress.erase(key);
        }
    }
    engine::emit_state_changed(engine);
}

asio::awaitable<engine::EngineResult<void>> install_runtime(std::shared_ptr<engine::Engine> engine, std::string name,
                                                            std::string version) {
    using engine::EngineError;
    const bool tool = name == "Bun" || name == "Deno" || name == "FrankenPHP";
    if (tool) {
        if (version != "latest")
            co_return std::unexpected(EngineError::invalid(
                fmt::format("{} {} isn't offered: Quenlo installs its newest release", name, version)));
    } else if (name == "PHP") {
        if (!contains(php_lines, version))
            co_return std::unexpected(install_error(downloads::unavailable(fmt::format("PHP {} isn't supported", version)).error()));
    } else if (name == "Node" || name == "Go" || name == "Ruby" || name == "Python") {
        if (!contains(published_lines(name), version) && !system_line_of(*engine, name, version))
            co_return std::unexpected(EngineError::invalid(fmt::format("{} {} isn't offered", name, version)));
    } else {
        co_return std::unexpected(EngineError::invalid(fmt::format("Unknown runtime {}", name)));
    }

    const std::string label = fmt::format("{} {}", name, version);
    // A second request for the same label waits here and then finds the line installed.
    auto guard = co_await runtimes_of(*engine)->installs.lock(label);
    if (line_installed(*engine, name, version)) co_return engine::EngineResult<void>{};
    record_install_progress(*engine, label, 0.0f);
    auto done = co_await run_installer(engine, name, version, label);
    record_install_progress(*engine, label, std::nullopt);
    if (!done) log::warn("runtimes", "install failed", {{"runtime", label}, {"error", done.error().text()}});
    co_return done;
}

nlohmann::ordered_json runtime_versions_json(const engine::Engine& engine) {
    auto out = nlohmann::ordered_json::array();
    if (!runtimes_of(engine)) return out;
    using FolderRead = RuntimesState::FolderRead;
    auto look = folder_reads(engine).look();
    auto folder_read = [&look](const std::string& key, const std::function<FolderRead()>& read) {
        return look.get(key, read);
    };
    const auto config = engine::config_snapshot(engine);
    std::map<std::string, float, std::less<>> progress;
    std::map<std::string, std::string, std::less<>> unverified;
    std::map<std::string, std::string, std::less<>> jobs;
    {
        std::lock_guard lock(runtimes_of(engine)->progress_lock);
        progress = runtimes_of(engine)->install_progress;
        unverified = runtimes_of(engine)->unverified;
        jobs = runtimes_of(engine)->job_progress;
    }
    InstalledPythons pythons;
    {
        std::lock_guard lock(runtimes_of(engine)->pythons_lock);
        pythons = runtimes_of(engine)->installed_pythons;
    }
    const auto system = system_lines(engine);
    const auto runtimes = runtimes_dir(engine);

    struct Entry {
        std::string_view name;
        std::string version;
        bool installed = false;
        std::optional<std::string> exact;
        const std::optional<std::string>* default_version = nullptr;
        bool end_of_life = false;
    };
    auto put = [&](const Entry& e) {
        const auto label = fmt::format("{} {}", e.name, e.version);
        const auto* packaged = [&]() -> const SystemLine* {
            for (const auto& line : system)
                if (line.name == e.name && line.line == e.version) return &line;
            return nullptr;
        }();
        RuntimeVersion view;
        view.name = e.name;
        view.version = e.version;
        view.installed = e.installed;
        view.is_default = e.default_version && *e.default_version && **e.default_version == e.version;
        if (auto it = progress.find(label); it != progress.end()) view.progress = it->second;
        view.exact = e.exact;
        view.end_of_life = e.end_of_life;
        auto item = runtime_version_json(view);
        if (packaged) item["system"] = true;
        if (e.installed && unverified.contains(label)) item["unverified"] = true;
        out.push_back(std::move(item));
    };
    // Lines this system packages join the publishers' lines of their runtime.
    auto lines_of = [&](std::string_view name) {
        std::vector<std::string> lines(published_lines(name).begin(), published_lines(name).end());
        for (const auto& line : system)
            if (line.name == name && std::find(lines.begin(), lines.end(), line.line) == lines.end())
                lines.push_back(line.line);
        return lines;
    };
    auto system_exact = [&](std::string_view name, const std::string& version) -> std::optional<std::string> {
        for (const auto& line : system)
            if (line.name == name && line.line == version && !line.exact.empty()) return line.exact;
        return std::nullopt;
    };

    std::vector<RuntimesState::PhpLine> php_versions;
    if (runtimes_of(engine)->php_versions) {
        php_versions = runtimes_of(engine)->php_versions();
    } else {
        for (auto version : php_lines) php_versions.push_back({std::string(version), false, std::nullopt});
    }
    for (const auto& [version, installed, unavailable] : php_versions) {
        RuntimeVersion view;
        view.name = "PHP";
        view.version = version;
        view.installed = installed;
        view.is_default = config.php_version == version;
        const auto& xdebug = config.xdebug->versions;
        view.xdebug = std::find(xdebug.begin(), xdebug.end(), version) != xdebug.end();
        if (auto it = progress.find(fmt::format("PHP {}", version)); it != progress.end()) view.progress = it->second;
        if (auto it = jobs.find(fmt::format("Xdebug {}", version)); it != jobs.end()) view.xdebug_status = it->second;
        view.preview = version == "8.6";
        view.unavailable = unavailable;
        if (installed) view.conf_dir = (data_dir_of(engine) / "php" / version / "conf.d").string();
        out.push_back(runtime_version_json(view));
    }
    for (const auto& version : lines_of("Python")) {
        auto found = pythons.find(version);
        std::optional<SystemLine> packaged = system_line_of(engine, "Python", version);
        const bool linked = packaged && folder_read("Python " + version, [&] {
                                            return FolderRead{system_line_installed(runtimes, *packaged), {}, {}};
                                        }).found;
        std::optional<std::string> exact;
        if (found != pythons.end()) exact = found->second;
        else if (linked) exact = system_exact("Python", version);
        put({"Python", version, found != pythons.end() || linked, exact, &config.python_version});
    }
    // Node: the known majors, the system's and any major folder found on disk, newest first.
    auto majors = lines_of("Node");
    const auto node_folders = folder_read("node", [&] {
        FolderRead read;
        std::error_code ec;
        for (fs::directory_iterator it(runtimes / "node", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            auto name = it->path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            read.names.push_back(std::move(name));
        }
        return read;
    });
    for (const auto& name : node_folders.names)
        if (std::find(majors.begin(), majors.end(), name) == majors.end()) majors.push_back(name);
    auto number = [](const std::string& text) {
        std::uint32_t value = 0;
        auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return error == std::errc() ? std::optional<std::uint32_t>(value) : std::nullopt;
    };
    std::stable_sort(majors.begin(), majors.end(), [&](const std::string& a, const std::string& b) {
        auto x = number(a), y = number(b);
        return x && y && *x > *y;
    });
    for (const auto& major : majors) {
        const auto n = number(major);
        auto found = folder_read("Node " + major, [&] {
            return FolderRead{node_install_dir(runtimes, major).has_value(), installed_node_versions(runtimes, major), {}};
        });
        put({"Node", major, found.found, std::move(found.exact), &config.node_version, n && *n < 21});
    }
    for (const auto& version : lines_of("Ruby")) {
        auto found = folder_read("Ruby " + version, [&] {
            return FolderRead{ruby_exe_path(runtimes, version).has_value(), ruby_version_installed(runtimes, version), {}};
        });
        put({"Ruby", version, found.found, std::move(found.exact), &config.ruby_version});
    }
    for (const GitHubTool* tool : {&bun_tool, &deno_tool}) {
        auto found = folder_read(std::string(tool->name), [&] {
            return FolderRead{tool_bin_dir(runtimes, *tool).has_value(), read_trimmed_version(runtimes / tool->dir), {}};
        });
        put({tool->name, "latest", found.found, std::move(found.exact)});
    }
    for (const auto& version : lines_of("Go")) {
        auto found = folder_read("Go " + version, [&] {
            return FolderRead{go_install_dir(runtimes, version).has_value(), go_version_installed(runtimes, version), {}};
        });
        put({"Go", version, found.found, std::move(found.exact), &config.go_version});
    }
    return out;
}

namespace {

using SharedBuilds = std::shared_ptr<const std::vector<downloads::Build>>;

asio::awaitable<InstallResult<SharedBuilds>> builds_of(std::shared_ptr<RuntimesState> runtimes, bool retry_failed) {
    if (!runtimes) co_return downloads::unavailable("Quenlo is shutting down");
    auto list = co_await runtimes->builds.get(retry_failed);
    if (!list) co_return std::unexpected(std::move(list.error()));
    // Shares the list's ownership rather than copying its builds.
    const auto& manifest = *list;
    co_return SharedBuilds(manifest, &manifest->builds);
}

} // namespace

void start_runtimes(engine::Engine& engine) {
    runtimes_of(engine) = std::make_shared<RuntimesState>();
    // The services' extension builds come from the same list, fetched and remembered once.
    if (services_of(engine))
        services_of(engine)->builds_list = [runtimes = std::weak_ptr<RuntimesState>(runtimes_of(engine))](bool retry_failed) {
            return builds_of(runtimes.lock(), retry_failed);
        };
}

void write_state(const engine::Engine& engine, const config::Config&, api::WyvelState& state) {
    state.runtimes = runtime_versions_json(engine);
    if (runtimes_of(engine)) {
        std::lock_guard lock(runtimes_of(engine)->updates_lock);
        state.runtime_updates = runtimes_of(engine)->updates.updates.size();
    }
}

void stop_runtime_work(engine::Engine& engine) {
    if (runtimes_of(engine)) runtimes_of(engine)->stopping.request_stop();
}

asio::awaitable<void> startup_runtime_refresh(std::shared_ptr<engine::Engine> engine) {
    auto probe = [source = runtimes_of(*engine)->system] { return probe_system_lines(source); };
    auto probed = co_await run_blocking(std::move(probe));
    if (probed) {
        for (const auto& line : *probed)
            log::info("runtimes", "packaged runtime found", {{"runtime", line.name}, {"line", line.line}});
        std::lock_guard lock(runtimes_of(*engine)->system_lock);
        runtimes_of(*engine)->system_lines = std::move(*probed);
    } else {
        log::info("runtimes", "no packaged runtimes", {{"error", probed.error().message()}});
    }
    co_await refresh_installed_pythons(engine);
}

namespace {

using LineOperation = asio::awaitable<engine::EngineResult<void>> (*)(std::shared_ptr<engine::Engine>, std::string,
                                                                       std::string);

// A route on /v1/runtimes/{name}/{version}/...: the operation's success object or its error.
template <LineOperation operation>
asio::awaitable<api::Response> line_handler(api::Call call) {
    auto name = call.captures.at(0);
    auto version = call.captures.at(1);
    auto done = co_await operation(call.engine, std::move(name), std::move(version));
    if (!done) co_return engine::engine_error_response(done.error());
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    router.add(boost::beast::http::verb::post, "/v1/runtimes/{name}/{version}/install", line_handler<install_runtime>);
    router.add(boost::beast::http::verb::post, "/v1/runtimes/{name}/{version}/update", line_handler<update_runtime_line>);
    add_update_routes(router);
    add_node_cli_route(router);
}

} // namespace wyvel::runtimes
