#include "core/site_processes/site_runtimes.hpp"

#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/runtimes/php/installs/php_install.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/site_processes/site_processes.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace wyvel::site_processes {
namespace {

using engine::EngineError;
using engine::EngineResult;

constexpr std::array<std::string_view, 7> offered_site_php_versions{"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0"};
constexpr std::array<std::string_view, 5> offered_site_python_versions{"3.14", "3.13", "3.12", "3.11", "3.10"};
constexpr std::array<std::string_view, 4> offered_go_versions{"1.27", "1.26", "1.25", "1.24"};
constexpr std::array<std::string_view, 4> offered_ruby_versions{"4.0", "3.4", "3.3", "3.2"};
// "8.6" is a preview: a site may pin it, but it can't be the default.
constexpr std::array<std::string_view, 6> default_php_versions{"8.5", "8.4", "8.3", "8.2", "8.1", "8.0"};

template <std::size_t N>
bool offered(const std::array<std::string_view, N>& list, std::string_view version) {
    return std::ranges::find(list, version) != list.end();
}

bool app_site(const sites::Site& site) { return site.kind.variant == sites::KindVariant::Command; }

// Versions become folder names further on, so only plain version texts are kept.
bool plain_version(std::string_view version) {
    if (version.empty() || version.size() > 32 || version.find("..") != std::string_view::npos) return false;
    if (!std::isalnum(static_cast<unsigned char>(version.front()))) return false;
    return std::ranges::all_of(version, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

bool php_pin(const sites::Site& site) {
    return sites::served_by_php(site.kind) || (app_site(site) && site.kind.framework == "Laravel Octane");
}

std::optional<EngineError> refusal(const sites::Site& site, const std::optional<std::string>& runtime,
                                   const std::string& version) {
    // An empty text would name no line at all, and no folder to install into.
    if (version.empty()) return EngineError::invalid("Type a version, or leave it out to go back to the default.");
    if (runtime == "Node" && !std::ranges::all_of(version, [](char c) { return c >= '0' && c <= '9'; }))
        return EngineError::invalid(fmt::format("Node {} isn't a major version", version));
    if (runtime == "Go" && !offered(offered_go_versions, version))
        return EngineError::invalid(fmt::format("Go {} isn't offered", version));
    if (runtime == "Ruby" && !offered(offered_ruby_versions, version))
        return EngineError::invalid(fmt::format("Ruby {} isn't offered", version));
    if (!runtime) {
        if (php_pin(site) && !offered(offered_site_php_versions, version))
            return EngineError::invalid(fmt::format("PHP {} isn't offered. Use one of {}.", version,
                                                    fmt::join(offered_site_php_versions, ", ")));
        if (site.kind.variant == sites::KindVariant::Python && !offered(offered_site_python_versions, version))
            return EngineError::invalid(fmt::format("Python {} isn't offered. Use one of {}.", version,
                                                    fmt::join(offered_site_python_versions, ", ")));
    }
    if (!plain_version(version)) return EngineError::invalid(fmt::format("{} isn't a version name.", version));
    return std::nullopt;
}

// Running processes of the site start again on the new version, one after the other.
asio::awaitable<void> restart_running_processes(std::shared_ptr<engine::Engine> engine, sites::Site site) {
    if (!supervisor_of(*engine)) co_return;
    for (const auto& process : site.settings->processes) {
        if (process.once) continue;
        const auto key = fmt::format("proc:{}:{}", site.name, process.id);
        const auto status = supervisor_of(*engine)->process_status(key);
        using Kind = supervisor::ProcessStatus::Kind;
        if (status.kind == Kind::stopped || status.kind == Kind::exited) continue;
        co_await supervisor::stop_named_process(supervisor_of(*engine), key);
        // A process that can't start again shows that in its own status.
        auto restarted = co_await start_site_process(engine, site.name, process.id);
        (void)restarted;
    }
}

} // namespace

EngineResult<void> set_site_runtime_version(engine::Engine& engine, bool node, const std::string& name,
                                            std::optional<std::string> version) {
    auto changed = engine::change_settings(engine, [&](config::Config& config) {
        auto& settings = config::site_settings_entry(config, name);
        (node ? settings.node_version : settings.runtime_version) = version;
    });
    if (!changed) return changed;
    sites::refresh_sites(engine);
    return {};
}

EngineResult<void> set_default_php_setting(engine::Engine& engine, const std::string& version) {
    auto changed = engine::change_settings(engine, [&](config::Config& config) { config.php_version = version; });
    if (!changed) return changed;
    sites::refresh_sites(engine);
    return {};
}

EngineResult<void> set_default_runtime_version(engine::Engine& engine, std::string_view name,
                                               const std::string& version) {
    auto changed = engine::change_settings(engine, [&](config::Config& config) {
        auto& key = name == "Node"     ? config.node_version
                    : name == "Python" ? config.python_version
                    : name == "Ruby"   ? config.ruby_version
                                       : config.go_version;
        key = version;
    });
    if (!changed) return changed;
    sites::refresh_sites(engine);
    return {};
}

asio::awaitable<EngineResult<void>> apply_site_runtimes(std::shared_ptr<engine::Engine> engine, std::string name,
                                                        std::optional<std::string> runtime,
                                                        std::optional<std::string> version) {
    auto found = sites::site_by_name(*engine, name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const auto site = std::move(*found);
    const bool node = runtime == "Node" && !app_site(site);
    if (version) {
        if (auto refused = refusal(site, runtime, *version)) co_return std::unexpected(std::move(*refused));
        // A pin the site can't run on would only show as a failed page later.
        if (!runtime && php_pin(site) && php_of(*engine)) {
            if (auto unavailable = runtimes::php::php_line_unavailable(*php_of(*engine), *version))
                co_return std::unexpected(EngineError::invalid(std::move(*unavailable)));
        }
    }
    auto save = [engine, node, name, version] { return set_site_runtime_version(*engine, node, name, version); };
    auto saved = co_await run_blocking(std::move(save));
    if (!saved) co_return std::unexpected(EngineError::other(saved.error().message()));
    if (!*saved) co_return std::move(*saved);

    if (version && (runtime == "Node" || runtime == "Go" || runtime == "Ruby")) {
        auto installed = co_await runtimes::install_runtime(engine, *runtime, *version);
        // A Ruby line that can't be installed leaves the pin; the site's start says what's missing.
        if (!installed && runtime != "Ruby") co_return installed;
    }
    co_await restart_running_processes(engine, site);
    if (node) {
        engine::emit_state_changed(*engine);
    } else if (site.kind.variant == sites::KindVariant::Python || app_site(site)) {
        if (supervisor_of(*engine))
            co_await supervisor::stop_named_process(supervisor_of(*engine), "site:" + name);
    }
    co_return EngineResult<void>{};
}

asio::awaitable<EngineResult<void>> set_default_php(std::shared_ptr<engine::Engine> engine, std::string version) {
    if (version == "8.6") {
        co_return std::unexpected(EngineError::invalid(fmt::format(
            "PHP {} is a preview, so it can't be the default. Pin it to a site on its Site settings instead.", version)));
    }
    if (!offered(default_php_versions, version))
        co_return std::unexpected(EngineError::invalid(fmt::format("PHP {} isn't available", version)));
    if (!php_of(*engine)) co_return std::unexpected(EngineError::other("Quenlo is shutting down"));
    if (auto unavailable = runtimes::php::php_line_unavailable(*php_of(*engine), version))
        co_return std::unexpected(EngineError::invalid(std::move(*unavailable)));
    auto installed = co_await runtimes::php::ensure_php_version(php_of(*engine), version);
    if (!installed) {
        co_return std::unexpected(runtimes::install_failure(installed.error().message()));
    }
    auto save = [engine, version] { return set_default_php_setting(*engine, version); };
    auto saved = co_await run_blocking(std::move(save));
    if (!saved) co_return std::unexpected(EngineError::other(saved.error().message()));
    co_return std::move(*saved);
}


asio::awaitable<EngineResult<void>> set_default_runtime(std::shared_ptr<engine::Engine> engine, std::string name,
                                                        std::string version) {
    if (name == "PHP") co_return co_await set_default_php(engine, std::move(version));
    if (name != "Go" && name != "Node" && name != "Ruby" && name != "Python")
        co_return std::unexpected(EngineError::invalid(fmt::format("Unknown runtime {}", name)));
    // The installer refuses a line the kind doesn't offer, and finds an installed one at once.
    if (auto installed = co_await runtimes::install_runtime(engine, name, version); !installed) co_return installed;
    auto save = [engine, name, version] { return set_default_runtime_version(*engine, name, version); };
    auto saved = co_await run_blocking(std::move(save));
    if (!saved) co_return std::unexpected(EngineError::other(saved.error().message()));
    co_return std::move(*saved);
}

} // namespace wyvel::site_processes
