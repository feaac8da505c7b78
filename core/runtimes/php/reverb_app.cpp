#include "core/runtimes/php/reverb_app.hpp"

#include "core/base/utf8.hpp"
#include "core/downloads/publishers.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/running/command.hpp"
#include "core/runtimes/installers/composer.hpp"
#include "core/runtimes/installers/install_steps.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/services/board.hpp"
#include "core/services/service_state.hpp"
#include "core/services/services_of.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

namespace wyvel::runtimes::php {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kept_output = 64 * 1024;

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last line of the error output that holds more than white space, its own spaces kept.
std::string last_error_line(std::string_view err) {
    const auto text = utf8_lossy(err);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!trim_unicode_space(*it).empty()) return std::string(*it);
    return {};
}

} // namespace

asio::awaitable<std::expected<void, std::string>> run_setup_step(SetupStep step, std::chrono::milliseconds limit) {
    platform::SpawnRequest request;
    request.program = step.program.string();
    request.args = std::move(step.args);
    request.env = std::move(step.env);
    request.cwd = step.cwd.string();
    auto work = [request = std::move(request), limit] {
        return running::run_command_with_cancel(request, limit, kept_output, {});
    };
    auto ran = co_await run_blocking(std::move(work));
    if (!ran) co_return std::unexpected(fmt::format("{}: {}", step.label, ran.error().message()));
    if (ran->status == 0) co_return std::expected<void, std::string>{};
    co_return std::unexpected(fmt::format("{} failed: {}", step.label, last_error_line(ran->stderr_bytes)));
}

asio::awaitable<std::expected<fs::path, std::string>> install_composer_and_app(std::shared_ptr<engine::Engine> engine,
                                                                               ReverbAppRequest request) {
    const fs::path artisan = request.app / "artisan";
    if (is_plain_file(artisan) && is_folder(request.app / "vendor" / "laravel" / "reverb")) co_return artisan;
    if (!php_of(*engine)) co_return std::unexpected(std::string("Quenlo is shutting down"));

    const auto version = engine::php_version_snapshot(*engine);
    if (auto installed = co_await ensure_php_version(php_of(*engine), version); !installed)
        co_return std::unexpected(installed.error().message());
    const fs::path php = php_exe_path(*php_of(*engine), version);
    const fs::path bin = data_dir_of(*engine) / "bin";
    auto composer = co_await install_composer(bin, request.composer_origin);
    if (!composer) co_return std::unexpected(composer.error().text());

    const std::vector<std::pair<std::string, std::string>> env = {
        {"PATH", bin.string() + ":" + tool_env_of(*engine).path},
        {"NO_COLOR", "1"},
        {"COMPOSER_HOME", (data_dir_of(*engine) / "composer").string()},
    };
    auto clear = [app = request.app] {
        std::error_code ignored;
        fs::remove_all(app, ignored);
        fs::create_directories(app.parent_path(), ignored);
    };
    if (auto cleared = co_await run_blocking(std::move(clear)); !cleared)
        co_return std::unexpected(cleared.error().message());
    auto progress = [&request](std::string text) {
        if (request.progress) request.progress(std::move(text));
    };

    progress("Downloading Laravel");
    SetupStep create{php,
                     {composer->string(), "create-project", "laravel/laravel", request.app.string(), "--no-interaction",
                      "--prefer-dist", "--no-scripts"},
                     env,
                     data_dir_of(*engine),
                     "Creating the Reverb app"};
    if (auto done = co_await run_setup_step(std::move(create), request.step_limit); !done)
        co_return std::unexpected(std::move(done.error()));

    progress("Downloading Reverb");
    SetupStep require{php,
                      {composer->string(), "require", "laravel/reverb:^" + request.version, "--with-all-dependencies",
                       "--no-interaction"},
                      env,
                      request.app,
                      "Installing Reverb"};
    if (auto done = co_await run_setup_step(std::move(require), request.step_limit); !done)
        co_return std::unexpected(std::move(done.error()));

    if (!is_plain_file(request.app / ".env")) {
        std::error_code ignored;
        fs::copy_file(request.app / ".env.example", request.app / ".env", ignored);
    }
    SetupStep key{php, {artisan.string(), "key:generate", "--force"}, env, request.app, "Preparing Reverb"};
    if (auto done = co_await run_setup_step(std::move(key), request.step_limit); !done)
        co_return std::unexpected(std::move(done.error()));
    co_return artisan;
}

namespace {

asio::awaitable<std::expected<services::PhpApp, std::string>> prepare_service_app(std::shared_ptr<engine::Engine> engine,
                                                                                  std::string id, std::string version,
                                                                                  fs::path folder) {
    ReverbAppRequest request;
    request.version = std::move(version);
    request.app = std::move(folder);
    request.composer_origin = downloads::publishers().origins.composer;
    request.progress = [weak = std::weak_ptr(engine), id](std::string text) {
        if (auto engine = weak.lock()) services::set_progress(*engine, id, std::move(text));
    };
    auto artisan = co_await install_composer_and_app(engine, std::move(request));
    if (!artisan) co_return std::unexpected(std::move(artisan.error()));
    // A complete app is taken without a look at PHP: its line may still be missing.
    if (!php_of(*engine)) co_return std::unexpected(std::string("Quenlo is shutting down"));
    const auto line = engine::php_version_snapshot(*engine);
    if (auto installed = co_await ensure_php_version(php_of(*engine), line); !installed)
        co_return std::unexpected(installed.error().message());
    co_return services::PhpApp{php_exe_path(*php_of(*engine), line), std::move(*artisan)};
}

} // namespace

void wire_php_services(engine::Engine& engine) {
    if (services_of(engine)) services_of(engine)->prepare_php_app = prepare_service_app;
}

} // namespace wyvel::runtimes::php
