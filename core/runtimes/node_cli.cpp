#include "core/runtimes/node_cli.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/runtime_bodies.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/error_status.hpp"
#include "core/base/runtime.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/operations.hpp"
#include "core/platform/program_path.hpp"
#include "core/runtimes/cli_site.hpp"
#include "core/runtimes/installers/node.hpp"
#include "core/runtimes/runtime_views.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/sites/site.hpp"

#include <fmt/format.h>

namespace wyvel::runtimes {
namespace {

namespace fs = std::filesystem;

api::Response refused(std::string text) {
    return engine::engine_error_response(engine::EngineError::invalid(std::move(text)));
}

asio::awaitable<api::Response> node_cli_handler(api::Call call, api::CliBody body) {
    auto engine = call.engine;
    auto find = [engine, dir = fs::path(body.dir)] { return site_for_path(*engine, dir); };
    auto found = co_await run_blocking(std::move(find));
    if (!found) co_return engine::engine_error_response(engine::EngineError::other(found.error().message()));
    const auto site = std::move(*found);
    const auto config = engine::config_snapshot(*engine);
    const auto version = site ? node_runtime_for_site(config, *site) : config.node_version;
    if (!version && site && is_node_app(*site)) {
        // With no line chosen the daemon runs the site's command with the node its PATH gives:
        // the same node here.
        if (auto node = platform::program_on_path("node", tool_env_of(*engine).path)) {
            CliNode out;
            out.bin_dir = node->parent_path().string();
            out.path_prefix = site_runtime_path(data_dir_of(*engine), config, *site);
            out.env = cli_site_env(*site);
            co_return api::json_response(codec::encode_json(out));
        }
    }
    if (!version)
        co_return refused("No Node version is set for this folder. Choose a default on the Runtimes screen, or add "
                          ".nvmrc, then try again.");
    const auto runtimes = data_dir_of(*engine) / "runtimes";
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
    CliNode out;
    out.bin_dir = bin->string();
    if (site) {
        out.path_prefix = site_runtime_path(data_dir_of(*engine), config, *site);
        out.env = cli_site_env(*site);
    } else {
        out.path_prefix = {bin->string()};
    }
    co_return api::json_response(codec::encode_json(out));
}

} // namespace

void add_node_cli_route(api::Router& router) {
    api::add(router, boost::beast::http::verb::post, "/v1/node/cli", api::with_body<api::CliBody>(node_cli_handler));
}

} // namespace wyvel::runtimes
