#include "core/runtimes/node_cli.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/engine/error_status.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine.hpp"
#include "core/runtimes/node.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/sites/site_registry.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace wyvel::runtimes {

struct CliBody {
    std::string dir;
    bool composer = false;
};
BOOST_DESCRIBE_STRUCT(CliBody, (), (dir, composer))

} // namespace wyvel::runtimes

template <>
struct wyvel::codec::Options<wyvel::runtimes::CliBody> {
    static constexpr FieldOption fields[] = {{.member = "dir", .required = true}};
};

namespace wyvel::runtimes {
namespace {

namespace fs = std::filesystem;

fs::path canonical_or_plain(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

bool inside(const fs::path& folder, const fs::path& path) {
    auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// The site whose folder holds `dir`; the deepest one when folders nest.
std::optional<sites::Site> site_for_path(const engine::Engine& engine, const fs::path& dir) {
    const auto wanted = canonical_or_plain(dir);
    std::optional<sites::Site> best;
    std::size_t depth = 0;
    for (const auto& site : *sites::sites_snapshot(engine)) {
        const auto folder = canonical_or_plain(site.folder);
        const auto parts = static_cast<std::size_t>(std::distance(folder.begin(), folder.end()));
        if (inside(folder, wanted) && (!best || parts > depth)) {
            best = site;
            depth = parts;
        }
    }
    return best;
}

api::Response refused(std::string text) {
    return engine::engine_error_response(engine::EngineError::invalid(std::move(text)));
}

asio::awaitable<api::Response> node_cli_handler(api::Call call, CliBody body) {
    auto engine = call.engine;
    auto find = [engine, dir = fs::path(body.dir)] { return site_for_path(*engine, dir); };
    auto found = co_await run_blocking(std::move(find));
    if (!found) co_return engine::engine_error_response(engine::EngineError::other(found.error().message()));
    const auto site = std::move(*found);
    const auto config = engine::config_snapshot(*engine);
    const auto version = site ? node_runtime_for_site(config, *site) : config.node_version;
    if (!version)
        co_return refused("No Node version is set for this folder. Choose a default on the Runtimes screen, or add "
                          ".nvmrc, then try again.");
    const auto runtimes = engine->data_dir / "runtimes";
    auto bin = node_install_dir(runtimes, *version);
    if (!bin) {
        // Whatever is installed is used; only an install is limited to what is offered.
        const bool offered = std::find(std::begin(offered_node_lines), std::end(offered_node_lines), *version) !=
                                 std::end(offered_node_lines) ||
                             system_line_of(*engine, "Node", *version);
        if (!offered)
            co_return refused(fmt::format("Node {} isn't offered. Pick one of {} in Site settings or the project's "
                                          ".nvmrc, then try again.",
                                          *version, fmt::join(offered_node_lines, ", ")));
        auto installed = co_await install_runtime(engine, "Node", *version);
        if (!installed) co_return engine::engine_error_response(installed.error());
        bin = node_install_dir(runtimes, *version);
        if (!bin) co_return engine::engine_error_response(engine::EngineError::other(fmt::format("Node {} isn't installed", *version)));
    }
    nlohmann::ordered_json out{{"binDir", bin->string()}};
    auto env = nlohmann::ordered_json::array();
    if (site) {
        out["pathPrefix"] = site_runtime_path(engine->data_dir, config, *site);
        env.push_back({"WYVEL_SITE", site->name});
        for (const auto& [name, value] : site->settings.env) env.push_back({name, value});
    } else {
        out["pathPrefix"] = nlohmann::ordered_json::array({bin->string()});
    }
    out["env"] = std::move(env);
    co_return api::json_response(out);
}

} // namespace

void add_node_cli_route(api::Router& router) {
    api::add(router, boost::beast::http::verb::post, "/v1/node/cli", api::with_body<CliBody>(node_cli_handler));
}

} // namespace wyvel::runtimes
