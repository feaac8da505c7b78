#include "core/runtimes/php/xdebug/xdebug_install.hpp"

#include "core/config/php_settings.hpp"
#include "core/downloads/install_error.hpp"
#include "core/downloads/publishers.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/runtimes/php/php_settings_change.hpp"
#include "core/runtimes/php/installs/system_php.hpp"
#include "core/runtimes/php/xdebug/xdebug_build.hpp"
#include "core/runtimes/installers/install_steps.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/runtimes_of.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::runtimes::php {
namespace {

using engine::EngineError;
using engine::EngineResult;

// A packaged line takes the module its own package installs beside its other extensions.
downloads::InstallResult<void> link_packaged_xdebug(const PhpState& state, std::string_view version) {
    const fs::path packaged = php_ext_dir(state, version) / "xdebug.so";
    if (!is_plain_file(packaged))
        return downloads::unavailable(fmt::format(
            "Xdebug for PHP {0} comes from the package php{0}-xdebug, which isn't installed. Install it with `sudo "
            "apt-get install php{0}-xdebug`, then turn Xdebug on again.",
            version));
    const fs::path target = xdebug_dll_path(php_version_dir(state, version));
    std::error_code ec;
    fs::remove(target, ec);
    fs::create_symlink(packaged, target, ec);
    if (ec) return downloads::io_failure(target, ec.message());
    return {};
}

// The module in the line's folder: there already, linked from the package, or built.
asio::awaitable<downloads::InstallResult<void>> ensure_xdebug_module(std::shared_ptr<engine::Engine> engine,
                                                                     std::string version, std::string release) {
    auto state = php_of(*engine);
    if (is_plain_file(xdebug_dll_path(php_version_dir(*state, version)))) co_return downloads::InstallResult<void>{};
    if (system_php_present(version)) {
        auto link = [state, version] { return link_packaged_xdebug(*state, version); };
        auto linked = co_await run_blocking(std::move(link));
        if (!linked) co_return downloads::unavailable(linked.error().message());
        co_return std::move(*linked);
    }
    const auto& origins = downloads::publishers().origins;
    XdebugBuild build;
    build.folder = php_version_dir(*state, version);
    build.version = version;
    build.release = std::move(release);
    build.xdebug = xdebug_release_for_php(version);
    build.php_distributions = origins.php_source + "/distributions";
    build.xdebug_files = origins.xdebug + "/files";
    build.path = tool_env_of(*engine).path;
    build.progress = [weak = std::weak_ptr(engine), key = fmt::format("Xdebug {}", version)](std::string text) {
        if (auto engine = weak.lock()) set_job_progress(*engine, key, std::move(text));
    };
    if (runtimes_of(*engine)) build.cancel = runtimes_of(*engine)->stopping.get_token();
    co_return co_await build_xdebug_from_source(std::move(build));
}

} // namespace

std::string_view xdebug_release_for_php(std::string_view version) {
    return version == "8.0" || version == "8.1" ? "3.3.2" : "3.5.3";
}

asio::awaitable<EngineResult<void>> install_xdebug(std::shared_ptr<engine::Engine> engine, std::string version,
                                                   bool enabled) {
    if (!php_of(*engine)) co_return std::unexpected(EngineError::other("Quenlo is shutting down"));
    if (enabled) {
        if (version == "8.6")
            co_return std::unexpected(
                EngineError::invalid(fmt::format("Xdebug isn't available for PHP {} previews yet.", version)));
        if (auto installed = co_await ensure_php_version(php_of(*engine), version); !installed)
            co_return std::unexpected(install_failure(installed.error().message()));
        const auto release = read_php_version_file(*php_of(*engine), version);
        if (!release) co_return std::unexpected(EngineError::invalid(fmt::format("PHP {} isn't installed", version)));
        const auto key = fmt::format("Xdebug {}", version);
        set_job_progress(*engine, key, "Downloading Xdebug");
        auto module = co_await ensure_xdebug_module(engine, version, *release);
        set_job_progress(*engine, key, std::nullopt);
        if (!module) co_return std::unexpected(install_failure(module.error().text()));
    }
    auto settings = engine::xdebug_snapshot(*engine);
    std::erase(settings.versions, version);
    if (enabled) {
        settings.versions.push_back(version);
        std::stable_sort(settings.versions.begin(), settings.versions.end());
    }
    co_return co_await apply_xdebug_settings(engine, std::move(settings));
}

} // namespace wyvel::runtimes::php
