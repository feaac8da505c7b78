#include "core/site_processes/trust_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/project_bodies.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/error_status.hpp"
#include "core/site_processes/project_trust.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"
#include "core/sites/site_registry.hpp"
#include "core/sites/sites_of.hpp"
#include "core/supervisor/supervisor.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::site_processes {
namespace {

using api::Call;
using api::Response;

constexpr const char* log_target = "wyvel_core::engine::project";

asio::awaitable<Response> post_project_trust(Call call, api::TrustBody body) {
    auto work = [engine = call.engine, name = call.captures.at(0), fingerprint = std::move(body.fingerprint)] {
        return trust_site_folder(*engine, name, fingerprint);
    };
    auto granted = co_await run_blocking(std::move(work));
    if (!granted || !*granted) co_return engine::failed_or(granted);
    auto restart = std::move(**granted);
    if (!restart.empty()) {
        const auto& engine = call.engine;
        if (supervisor_of(*engine)) {
            sites_of(*engine)->tasks.spawn(supervisor_of(*engine)->executor(),
                                           restart_trusted_sites(engine, std::move(restart)));
        } else {
            log::warn(log_target, "couldn't start a trusted folder's processes again: no runtime");
        }
    }
    co_return api::ok_response();
}

asio::awaitable<Response> post_project_untrust(Call call) {
    const std::string name = call.captures.at(0);
    auto site = sites::site_by_name(*call.engine, name);
    if (!site) co_return engine::engine_error_response(site.error());
    const nlohmann::json nothing{{"text", "Nothing was trusted here"}};
    if (site->origin == sites::SiteOrigin::Service) co_return api::json_response(nothing);

    auto work = [engine = call.engine, name] { return untrust_site_folder(*engine, name); };
    auto revoked = co_await run_blocking(std::move(work));
    if (!revoked) co_return engine::engine_error_response(engine::import_step_failed("forgetting the folder's trust", revoked.error()));
    if (!*revoked) co_return engine::engine_error_response(revoked->error());
    const bool removed = **revoked;
    // The processes only the project file defined have no site any more; services keep running.
    co_await sites::stop_processes_no_site_has(call.engine);
    co_return api::json_response(removed ? nlohmann::json{{"text", "No longer trusted"}} : nothing);
}

} // namespace

void add_trust_routes(api::Router& router) {
    api::add(router, api::http::verb::post, "/v1/sites/{name}/project/trust",
             api::with_body<api::TrustBody>(post_project_trust));
    router.add(api::http::verb::post, "/v1/sites/{name}/project/untrust", post_project_untrust);
}

} // namespace wyvel::site_processes
