#include "core/overview/project_apply.hpp"

#include "core/base/log.hpp"
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/overview/project_status.hpp"
#include "core/runtimes/installers/node.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/services/sites/project_apply.hpp"
#include "core/site_processes/project_trust.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace wyvel::overview {
namespace {

using engine::EngineError;
using engine::EngineResult;

// The Node lines Apply installs by itself; a full version or an older line is the user's call.
constexpr std::array<std::string_view, 5> node_lines{"18", "20", "22", "24", "26"};

std::vector<std::string> keys_of(const std::vector<project::ProjectOverride>& differences) {
    std::vector<std::string> keys;
    for (const auto& difference : differences) keys.push_back(difference.key);
    return keys;
}

// A 409 when what Apply would replace is no longer what the user agreed to.
std::optional<EngineError> replace_mismatch(const sites::Site& site, const std::vector<std::string>& agreed) {
    return project::review_project_apply(site.domain, site.project->merge, keys_of(replaced_by_apply(site)), agreed);
}

// Why an untrusted folder can't be applied without trusting it; none when nothing in it needs trust.
std::optional<EngineError> needs_trust(const project::ProjectMerge& merge) {
    const bool runs = !merge.processes.empty() || !merge.services.empty();
    if (!runs && merge.env.empty()) return std::nullopt;
    return EngineError::invalid(runs ? "wyvel.toml runs commands or starts services. Trust this folder to apply it."
                                     : "wyvel.toml sets environment variables for this site. Trust this folder to apply it.");
}

asio::awaitable<project::ApplyReport> install_php(std::shared_ptr<engine::Engine> engine, sites::Site site,
                                                project::ApplyReport report) {
    if (!php_of(*engine) || !site_served_by_php(site)) co_return report;
    const auto version = runtimes::php::php_version_for_site(*engine, site).version;
    if (runtimes::php::php_version_installed(*php_of(*engine), version)) co_return report;
    auto installed = co_await runtimes::php::ensure_php_version(php_of(*engine), version);
    if (installed) report.installed.push_back("PHP " + version);
    else report.problems.push_back(fmt::format("Couldn't install PHP {}: {}", version, installed.error().message()));
    co_return report;
}

asio::awaitable<project::ApplyReport> install_node(std::shared_ptr<engine::Engine> engine, sites::Site site,
                                                project::ApplyReport report) {
    if (!site.settings->node_version) co_return report;
    const auto version = runtimes::node_runtime_for_site(engine::config_snapshot(*engine), site);
    if (!version || std::ranges::find(node_lines, *version) == node_lines.end()) co_return report;
    if (runtimes::node_install_dir(data_dir_of(*engine) / "runtimes", *version)) co_return report;
    auto installed = co_await runtimes::install_runtime(engine, "Node", *version);
    if (installed) report.installed.push_back("Node " + *version);
    else report.problems.push_back(fmt::format("Couldn't install Node {}: {}", *version, installed.error().text()));
    co_return report;
}

} // namespace

asio::awaitable<EngineResult<project::ApplyReport>> apply_project_file(std::shared_ptr<engine::Engine> engine,
                                                                       std::string name, api::ApplyBody body) {
    std::optional<std::string> trust_request;
    if (body.trust) trust_request = body.fingerprint.value_or("");

    auto site = site_with_project(*engine, name);
    if (!site) co_return std::unexpected(std::move(site.error()));
    if (site->project->merge.trust != project::TrustState::trusted) {
        auto refusal = needs_trust(site->project->merge);
        if (refusal && !trust_request) co_return std::unexpected(std::move(*refusal));
        if (trust_request) {
            // Checked first so that a stale review trusts nothing.
            if (auto mismatch = replace_mismatch(*site, body.replace)) co_return std::unexpected(std::move(*mismatch));
            auto trust = [engine, name, fingerprint = *trust_request] {
                return site_processes::trust_site_folder(*engine, name, fingerprint);
            };
            auto granted = co_await run_blocking(std::move(trust));
            if (!granted) co_return std::unexpected(engine::import_step_failed("trusting the folder", granted.error()));
            if (!*granted) co_return std::unexpected(std::move(granted->error()));
        }
    }

    site = site_with_project(*engine, name);
    if (!site) co_return std::unexpected(std::move(site.error()));
    if (auto mismatch = replace_mismatch(*site, body.replace)) co_return std::unexpected(std::move(*mismatch));

    project::ApplyReport report;
    const auto replaced = keys_of(replaced_by_apply(*site));
    if (!replaced.empty()) {
        auto clear = [engine, site = *site, replaced] { return clear_site_settings(*engine, site, replaced); };
        auto cleared = co_await run_blocking(std::move(clear));
        if (!cleared)
            co_return std::unexpected(engine::import_step_failed("clearing Quenlo's settings for the file's", cleared.error()));
        if (!*cleared) co_return std::unexpected(std::move(cleared->error()));
        report.cleared = replaced;
    }

    site = site_with_project(*engine, name);
    if (!site) co_return std::unexpected(std::move(site.error()));
    report = co_await install_php(engine, *site, std::move(report));
    report = co_await install_node(engine, *site, std::move(report));

    if (site->project->merge.trust == project::TrustState::trusted) {
        auto bring_up = [engine, asks = site->project->merge.services] {
            project::ApplyReport part;
            services::apply_project(engine, asks, part);
            return part;
        };
        auto brought = co_await run_blocking(std::move(bring_up));
        if (brought) {
            report.services = std::move(brought->services);
            report.problems.insert(report.problems.end(), brought->problems.begin(), brought->problems.end());
        } else {
            log::warn("wyveld", "bringing up a project's services stopped before it finished",
                      {{"site", name}, {"error", brought.error().message()}});
        }
        auto starts = co_await site_processes::start_project_processes(engine, name);
        report.started = std::move(starts.started);
        report.problems.insert(report.problems.end(), starts.problems.begin(), starts.problems.end());
    }

    engine::emit_state_changed(*engine);
    co_return report;
}

} // namespace wyvel::overview
