#include "core/runtimes/php/php_cli.hpp"

#include "core/downloads/publishers.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/runtimes/cli_site.hpp"
#include "core/runtimes/installers/composer.hpp"
#include "core/runtimes/installers/install_steps.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/sites/site.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::runtimes::php {

using engine::EngineError;
using engine::EngineResult;

asio::awaitable<EngineResult<CliPhp>> install_composer_into_php(std::shared_ptr<engine::Engine> engine,
                                                                std::string dir, bool composer) {
    if (!php_of(*engine)) co_return std::unexpected(EngineError::other("Quenlo is shutting down"));
    // The site and its line read folders and composer.json.
    auto choose = [engine, dir]() -> std::pair<std::optional<sites::Site>, std::string> {
        auto site = site_for_path(*engine, dir);
        if (site) return {site, php_version_for_site(*engine, *site).version};
        return {std::nullopt, engine::php_version_snapshot(*engine)};
    };
    auto chosen = co_await run_blocking(std::move(choose));
    if (!chosen) co_return std::unexpected(EngineError::other(chosen.error().message()));
    const auto site = std::move(chosen->first);
    const auto version = std::move(chosen->second);

    if (auto installed = co_await ensure_php_version(php_of(*engine), version); !installed)
        co_return std::unexpected(install_failure(installed.error().message()));
    auto prepare = [state = php_of(*engine), version]() -> Result<std::pair<fs::path, std::string>> {
        auto generated = ensure_php_ini_dir(*state, version);
        if (!generated) return std::unexpected(std::move(generated.error()));
        return std::pair{*generated, cli_ini_scan_dirs(*state, version, *generated)};
    };
    auto prepared = co_await run_blocking(std::move(prepare));
    if (!prepared) co_return std::unexpected(EngineError::other(prepared.error().message()));

    CliPhp out;
    out.env = {{"PHPRC", prepared->first.string()}, {"PHP_INI_SCAN_DIR", prepared->second}};
    if (site)
        for (auto& pair : cli_site_env(*site)) out.env.push_back(std::move(pair));
    const fs::path bin = data_dir_of(*engine) / "bin";
    if (composer) {
        auto phar = co_await install_composer(bin, downloads::publishers().origins.composer);
        if (!phar) co_return std::unexpected(install_failure(phar.error().text()));
        out.composer = phar->string();
    } else if (is_plain_file(bin / "composer.phar")) {
        out.composer = (bin / "composer.phar").string();
    }
    out.binary = php_exe_path(*php_of(*engine), version).string();
    co_return out;
}

} // namespace wyvel::runtimes::php
