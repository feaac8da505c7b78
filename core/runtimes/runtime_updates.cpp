#include "core/runtimes/runtime_updates.hpp"

#include "core/api/answers.hpp"
#include "core/api/router.hpp"
#include "core/base/runtime.hpp"
#include "core/base/time.hpp"
#include "core/base/text/version_text.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/json_value.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/publishers.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/runtimes/installers/go.hpp"
#include "core/runtimes/installed_versions.hpp"
#include "core/runtimes/installers/node.hpp"
#include "core/runtimes/project_versions.hpp"
#include "core/runtimes/installers/ruby.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/runtimes_of.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace wyvel::runtimes {

namespace fs = std::filesystem;

std::optional<RuntimeUpdate> latest_version(std::string name, std::string version, std::string installed,
                                            std::string latest) {
    if (!compare_versions(latest, installed)) return std::nullopt;
    return RuntimeUpdate{std::move(name), std::move(version), std::move(installed), std::move(latest), false};
}

namespace {

// The version a Go archive's name carries: "go1.26.2.linux-amd64.tar.gz" gives 1.26.2.
std::optional<std::string> go_archive_version(std::string_view filename) {
    if (filename.size() < 2 || !filename.starts_with("go")) return std::nullopt;
    const auto rest = filename.substr(2);
    for (const char* kind : {".tar.gz", ".zip"}) {
        const auto ending = fmt::format(".{}-{}{}", go_feed_os, go_feed_arch, kind);
        if (rest.ends_with(ending)) return std::string(rest.substr(0, rest.size() - ending.size()));
    }
    return std::nullopt;
}

asio::awaitable<RuntimeUpdates> check_node(fs::path runtimes, downloads::ReleaseOrigins origins) {
    RuntimeUpdates out;
    for (auto major : offered_node_lines) {
        const std::string line(major);
        auto installed = installed_node_versions(runtimes, line);
        if (!installed) continue;
        auto latest = co_await resolve_node_version(downloads::http_client(), origins.node + "/dist", line);
        if (!latest) {
            out.errors.push_back(fmt::format("Node {}: {}", line, latest.error().text()));
            continue;
        }
        if (auto update = latest_version("Node", line, *installed, *latest)) out.updates.push_back(std::move(*update));
    }
    co_return out;
}

asio::awaitable<RuntimeUpdates> check_go(fs::path runtimes, downloads::ReleaseOrigins origins) {
    RuntimeUpdates out;
    for (auto series : offered_go_versions) {
        const std::string line(series);
        auto installed = go_version_installed(runtimes, line);
        if (!installed) continue;
        const auto url = origins.go + "/dl/?mode=json&include=all";
        auto body = co_await downloads::http_get_text(downloads::http_client(), url, {}, downloads::max_listing_bytes * 8);
        std::string failure;
        std::optional<std::string> latest;
        if (!body) {
            failure = fmt::format("download failed: {}: {}", url, body.error().message);
        } else if (auto feed = codec::parse_json(*body); !feed) {
            failure = fmt::format("download failed: {}: the answer isn't JSON", url);
        } else if (auto file = go_versions_feed(*feed, line, go_feed_os, go_feed_arch); !file) {
            failure = fmt::format("Go {} isn't published", line);
        } else if (latest = go_archive_version(file->filename); !latest) {
            failure = fmt::format("Go {}'s release list is unreadable", line);
        }
        if (!latest) {
            out.errors.push_back(fmt::format("Go {}: {}", line, failure));
            continue;
        }
        if (auto update = latest_version("Go", line, *installed, *latest)) out.updates.push_back(std::move(*update));
    }
    co_return out;
}

asio::awaitable<RuntimeUpdates> check_ruby(std::shared_ptr<engine::Engine> engine, fs::path runtimes) {
    RuntimeUpdates out;
    std::vector<std::pair<std::string, std::string>> installed;
    for (auto series : offered_ruby_versions)
        if (auto version = ruby_version_installed(runtimes, std::string(series)))
            installed.emplace_back(series, std::move(*version));
    if (installed.empty()) co_return out;
    auto manifest = co_await runtimes_of(*engine)->builds.get(true);
    if (!manifest) {
        out.errors.push_back(fmt::format("Ruby: {}", manifest.error().text()));
        co_return out;
    }
    for (const auto& [series, version] : installed) {
        auto build = ruby_versions((*manifest)->builds, series, ruby_build_os, ruby_build_arch);
        if (!build) continue;
        if (auto update = latest_version("Ruby", series, version, build->version)) out.updates.push_back(std::move(*update));
    }
    co_return out;
}

void append(RuntimeUpdates& to, RuntimeUpdates from) {
    to.updates.insert(to.updates.end(), from.updates.begin(), from.updates.end());
    to.errors.insert(to.errors.end(), from.errors.begin(), from.errors.end());
}

} // namespace

asio::awaitable<RuntimeUpdates> check_runtime_updates(std::shared_ptr<engine::Engine> engine) {
    RuntimeUpdates out;
    auto& state = *runtimes_of(*engine);
    if (state.php_updates) {
        auto php = co_await state.php_updates();
        if (php) {
            out.updates.insert(out.updates.end(), php->begin(), php->end());
        } else {
            out.errors.push_back(fmt::format("PHP: {}", php.error()));
        }
    }
    const fs::path runtimes = data_dir_of(*engine) / "runtimes";
    const auto origins = downloads::publishers().origins;
    auto node = co_await check_node(runtimes, origins);
    append(out, std::move(node));
    auto go = co_await check_go(runtimes, origins);
    append(out, std::move(go));
    auto ruby = co_await check_ruby(engine, runtimes);
    append(out, std::move(ruby));
    out.checked_at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0));
    {
        std::lock_guard lock(state.updates_lock);
        state.updates = out;
    }
    engine::emit_state_changed(*engine);
    co_return out;
}

RuntimeUpdates runtime_updates_snapshot(const engine::Engine& engine) {
    if (!runtimes_of(engine)) return {};
    std::lock_guard lock(runtimes_of(engine)->updates_lock);
    return runtimes_of(engine)->updates;
}

asio::awaitable<void> run_update_checks(std::weak_ptr<engine::Engine> weak) {
    std::chrono::seconds wait{};
    {
        auto engine = weak.lock();
        if (!engine || !runtimes_of(*engine)) co_return;
        wait = runtimes_of(*engine)->first_update_check;
    }
    while (true) {
        co_await sleep_for(wait);
        auto engine = weak.lock();
        if (!engine) co_return;
        wait = runtimes_of(*engine)->update_period;
        co_await check_runtime_updates(engine);
    }
}

namespace {

// One folder name: not empty, ".", "..", and no separator.
bool one_folder_name(std::string_view text) {
    return !text.empty() && text != "." && text != ".." && text.find_first_of("/\\:") == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

void forget_update(engine::Engine& engine, std::string_view name, std::string_view version) {
    std::lock_guard lock(runtimes_of(engine)->updates_lock);
    std::erase_if(runtimes_of(engine)->updates.updates,
                  [&](const RuntimeUpdate& u) { return u.name == name && u.version == version; });
}

// Go, Node and Ruby: the line moves aside, is installed afresh, and comes back when that fails.
asio::awaitable<engine::EngineResult<void>> reinstall_line(std::shared_ptr<engine::Engine> engine, std::string name,
                                                           std::string version) {
    std::string kind = name == "Go" ? "go" : name == "Node" ? "node" : "ruby";
    const fs::path folder = data_dir_of(*engine) / "runtimes" / kind / version;
    auto guard = co_await runtimes_of(*engine)->line_updates.lock(fmt::format("{} {}", name, version));
    std::error_code ec;
    if (!one_folder_name(version) || !fs::is_directory(folder, ec))
        co_return std::unexpected(engine::EngineError::invalid(fmt::format("{} {} isn't installed", name, version)));
    const fs::path aside(folder.string() + ".previous");
    auto move_aside = [folder, aside] {
        std::error_code ignored;
        fs::remove_all(aside, ignored);
        std::error_code moved;
        fs::rename(folder, aside, moved);
        return moved;
    };
    auto moved = co_await run_blocking(std::move(move_aside));
    const std::string cause = !moved ? moved.error().message() : moved->message();
    if (!moved || *moved)
        co_return std::unexpected(
            engine::EngineError::other(fmt::format("Couldn't update {} {}: {}", name, version, cause)));
    auto installed = co_await install_runtime(engine, name, version);
    auto settle = [folder, aside, ok = installed.has_value()] {
        std::error_code ignored;
        if (ok) {
            fs::remove_all(aside, ignored);
        } else {
            fs::remove_all(folder, ignored);
            fs::rename(aside, folder, ignored);
        }
    };
    co_await run_blocking(std::move(settle));
    co_return installed;
}

} // namespace

asio::awaitable<engine::EngineResult<void>> update_runtime_line(std::shared_ptr<engine::Engine> engine,
                                                                std::string name, std::string version) {
    if (name == "Go" || name == "Node" || name == "Ruby") {
        auto done = co_await reinstall_line(engine, name, version);
        if (!done) co_return done;
    } else if (name == "PHP") {
        auto& state = *runtimes_of(*engine);
        if (!state.update_php) co_return std::unexpected(install_failure(fmt::format("PHP {} isn't installed", version)));
        auto updated = co_await state.update_php(version);
        record_install_progress(*engine, "PHP " + version, std::nullopt);
        if (!updated) co_return std::unexpected(install_failure(updated.error().text()));
    } else {
        co_return std::unexpected(engine::EngineError::invalid(fmt::format("Quenlo doesn't check {} for updates", name)));
    }
    forget_update(*engine, name, version);
    engine::emit_state_changed(*engine);
    co_return engine::EngineResult<void>{};
}

namespace {

asio::awaitable<api::Response> updates_handler(api::Call call) {
    co_return api::json_response(codec::encode_json(runtime_updates_snapshot(*call.engine)));
}

asio::awaitable<api::Response> check_handler(api::Call call) {
    auto checked = co_await check_runtime_updates(call.engine);
    co_return api::json_response(codec::encode_json(checked));
}

} // namespace

void add_update_routes(api::Router& router) {
    router.add(boost::beast::http::verb::get, "/v1/runtimes/updates", updates_handler);
    router.add(boost::beast::http::verb::post, "/v1/runtimes/updates", check_handler);
}

} // namespace wyvel::runtimes
