#include "core/runtimes/runtime_installs.hpp"

#include "core/api/answers.hpp"
#include "core/engine/error_status.hpp"
#include "core/api/router.hpp"
#include "core/api/state.hpp"
#include "core/base/log.hpp"
#include "core/engine/engine.hpp"
#include "core/runtimes/github_tool.hpp"
#include "core/runtimes/node.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>

namespace wyvel::runtimes {

namespace fs = std::filesystem;

RuntimesState::RuntimesState() = default;
RuntimesState::~RuntimesState() = default;

namespace {

fs::path runtimes_dir(const engine::Engine& engine) { return engine.data_dir / "runtimes"; }

bool offered(std::span<const std::string_view> lines, std::string_view version) {
    return std::find(lines.begin(), lines.end(), version) != lines.end();
}

engine::EngineError install_error(const downloads::InstallError& error) {
    return engine::EngineError::wrap(engine::EngineErrorKind::install, {error.text(), std::nullopt, 500});
}

// The full version behind an installed Node line, from the folder the archive unpacked into.
std::optional<std::string> exact_node_version(const fs::path& bin) {
    for (auto folder = bin; !folder.empty() && folder.has_filename(); folder = folder.parent_path()) {
        const auto name = folder.filename().string();
        if (name.starts_with("node-v")) {
            auto rest = name.substr(6);
            return rest.substr(0, rest.find('-'));
        }
    }
    return std::nullopt;
}

std::optional<std::string> read_version_file(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto version = text.str();
    if (version.empty() || version.size() > 64) return std::nullopt;
    return version;
}

} // namespace

void record_install_progress(engine::Engine& engine, const std::string& label, std::optional<float> fraction) {
    {
        std::lock_guard lock(engine.runtimes->progress_lock);
        if (fraction) {
            engine.runtimes->install_progress[label] = *fraction;
        } else {
            engine.runtimes->install_progress.erase(label);
        }
    }
    engine::emit_state_changed(engine);
}

asio::awaitable<engine::EngineResult<void>> install_runtime(std::shared_ptr<engine::Engine> engine, std::string name,
                                                            std::string version) {
    using engine::EngineError;
    const bool tool = name == "Bun" || name == "Deno" || name == "FrankenPHP";
    if (name == "Node") {
        if (!offered(offered_node_lines, version))
            co_return std::unexpected(EngineError::invalid(fmt::format("Node {} isn't offered", version)));
    } else if (tool) {
        if (version != "latest")
            co_return std::unexpected(EngineError::invalid(
                fmt::format("{} {} isn't offered: Quenlo installs its newest release", name, version)));
    } else {
        co_return std::unexpected(EngineError::invalid(fmt::format("Unknown runtime {}", name)));
    }

    const std::string label = fmt::format("{} {}", name, version);
    auto& state = *engine->runtimes;
    // A second request for the same label waits here and then finds the line installed.
    auto guard = co_await state.installs.lock(label);
    record_install_progress(*engine, label, 0.0f);

    InstallContext context;
    context.runtimes_dir = runtimes_dir(*engine);
    context.progress = [engine, label](float fraction) { record_install_progress(*engine, label, fraction); };
    context.unverified = [engine, label](const std::string& url) {
        {
            std::lock_guard lock(engine->runtimes->progress_lock);
            engine->runtimes->unverified[label] = url;
        }
        engine::emit_state_changed(*engine);
    };
    // The builds list's digests go first wherever it lists a file; without it the publishers' serve.
    auto manifest = co_await state.builds.get(true);
    if (manifest) {
        context.manifest = *manifest;
    } else {
        log::debug("runtimes", "installing without Quenlo's builds list", {{"error", manifest.error().text()}});
    }

    downloads::InstallResult<fs::path> installed;
    if (name == "Node") {
        installed = co_await install_node(context, version);
    } else {
        installed = co_await install_github_tool(context, &github_tool_named(name));
    }
    record_install_progress(*engine, label, std::nullopt);
    if (!installed) {
        log::warn("runtimes", "install failed", {{"runtime", label}, {"error", installed.error().text()}});
        co_return std::unexpected(install_error(installed.error()));
    }
    log::info("runtimes", "installed", {{"runtime", label}, {"folder", installed->string()}});
    co_return engine::EngineResult<void>{};
}

nlohmann::ordered_json runtime_versions_json(const engine::Engine& engine) {
    auto out = nlohmann::ordered_json::array();
    if (!engine.runtimes) return out;
    std::map<std::string, float, std::less<>> progress;
    std::map<std::string, std::string, std::less<>> unverified;
    {
        std::lock_guard lock(engine.runtimes->progress_lock);
        progress = engine.runtimes->install_progress;
        unverified = engine.runtimes->unverified;
    }
    const auto runtimes = runtimes_dir(engine);
    auto entry = [&](std::string_view name, std::string_view version, std::optional<fs::path> found,
                     std::optional<std::string> exact) {
        const auto label = fmt::format("{} {}", name, version);
        nlohmann::ordered_json item{{"name", name}, {"version", version}, {"installed", found.has_value()},
                                    {"isDefault", false}};
        if (auto it = progress.find(label); it != progress.end()) item["progress"] = it->second;
        if (found && exact) item["exact"] = *exact;
        if (found && unverified.contains(label)) item["unverified"] = true;
        out.push_back(std::move(item));
    };
    for (auto line : offered_node_lines) {
        auto found = node_install_dir(runtimes, std::string(line));
        entry("Node", line, found, found ? exact_node_version(*found) : std::nullopt);
    }
    for (const GitHubTool* tool : {&bun_tool, &deno_tool}) {
        auto found = tool_bin_dir(runtimes, *tool);
        entry(tool->name, "latest", found, read_version_file(runtimes / tool->dir / "VERSION"));
    }
    return out;
}

void start_runtimes(engine::Engine& engine) { engine.runtimes = std::make_shared<RuntimesState>(); }

void write_state(const engine::Engine& engine, const config::Config&, api::WyvelState& state) {
    state.runtimes = runtime_versions_json(engine);
}

namespace {

asio::awaitable<api::Response> install_handler(api::Call call) {
    auto name = call.captures.at(0);
    auto version = call.captures.at(1);
    auto done = co_await install_runtime(call.engine, std::move(name), std::move(version));
    if (!done) co_return engine::engine_error_response(done.error());
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    router.add(boost::beast::http::verb::post, "/v1/runtimes/{name}/{version}/install", install_handler);
}

} // namespace wyvel::runtimes
