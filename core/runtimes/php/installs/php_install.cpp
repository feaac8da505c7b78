#include "core/runtimes/php/installs/php_install.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/base/text/version_text.hpp"
#include "core/downloads/verified_download.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/runtimes/installers/install_steps.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/runtime_installs.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/servers/php_processes.hpp"
#include "core/runtimes/php/installs/php_start_check.hpp"
#include "core/runtimes/php/installs/system_php.hpp"
#include "core/runtimes/runtimes_of.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

namespace wyvel::runtimes::php {
namespace {

constexpr std::size_t max_archives_file = 64 * 1024;

bool regular_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The archive's file name in the staging folder: the address's last segment, when that is a
// plain name (never one that leaves the folder).
std::string archive_file_name(std::string_view url) {
    const auto slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return "php-archive";
    return std::string(name);
}

std::string write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::strerror(errno);
    out << text;
    if (!out.flush()) return std::strerror(errno);
    return {};
}

asio::awaitable<downloads::InstallResult<void>> write_marker(fs::path folder, std::string name, std::string text) {
    auto work = [folder, name, text] { return write_text(folder / name, text); };
    auto written = co_await run_blocking(std::move(work));
    if (!written) co_return downloads::io_failure(folder, written.error().message());
    if (!written->empty()) co_return downloads::io_failure(folder, *written);
    co_return downloads::InstallResult<void>{};
}

// ARCHIVES of a line as text; none when it can't be read.
std::optional<std::string> read_archives_file(const fs::path& folder) {
    std::ifstream in(folder / "ARCHIVES", std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(max_archives_file, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!in.eof() || !is_utf8(text)) return std::nullopt;
    return text;
}

std::string_view trim_space(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Reports only steps of a hundredth and the end: each report makes every client read the state.
PhpProgress throttled(PhpProgress progress) {
    if (!progress) return [](float) {};
    auto last = std::make_shared<float>(-1.0f);
    return [progress = std::move(progress), last](float fraction) {
        if (fraction < 1.0f && *last >= 0.0f && fraction - *last < 0.01f) return;
        *last = fraction;
        progress(fraction);
    };
}

} // namespace

std::shared_ptr<PhpInstaller> make_php_installer() { return std::make_shared<PhpInstaller>(); }

asio::awaitable<downloads::InstallResult<void>> install_php_version(std::shared_ptr<PhpState> state, std::string minor,
                                                                    PhpRelease release, downloads::HttpClient client,
                                                                    PhpProgress progress) {
    using Done = downloads::InstallResult<void>;
    const auto installer = state->installer;
    const fs::path version_dir = php_version_dir(*state, minor);
    const auto [staging, aside] = php_download_dir(*state, minor);

    if (auto restored = co_await restore_unfinished_php_swap(minor, version_dir, aside, installer->retry); !restored)
        co_return restored;
    {
        auto clear = [staging, aside] {
            std::error_code ignored;
            fs::remove_all(staging, ignored);
            fs::remove_all(aside, ignored);
        };
        co_await run_blocking(std::move(clear));
    }

    auto report = throttled(std::move(progress));
    const float divisor = release.archives.empty() ? 1.0f : static_cast<float>(release.archives.size());
    for (std::size_t i = 0; i < release.archives.size(); ++i) {
        const auto& archive = release.archives[i];
        const auto name = archive_file_name(archive.url);
        const fs::path file = staging / name;
        const float done_before = static_cast<float>(i);
        auto on_progress = [report, done_before, divisor](std::uint64_t written, std::optional<std::uint64_t> total) {
            const float fraction =
                total && *total > 0 ? static_cast<float>(written) / static_cast<float>(*total) : 0.0f;
            report((fraction + done_before) / divisor);
        };
        auto fetched = co_await downloads::download_verified(client, archive.url, file, archive.sha256, on_progress);
        if (!fetched) co_return std::unexpected(std::move(fetched.error()));
        if (auto unpacked = co_await unpack_archive(file, staging, name); !unpacked) co_return unpacked;
        auto drop = [file] {
            std::error_code ignored;
            fs::remove(file, ignored);
        };
        co_await run_blocking(std::move(drop));
    }

    if (auto written = co_await write_marker(staging, "VERSION", release.version); !written) co_return written;
    if (auto written = co_await write_marker(staging, "ARCHIVES", php_archives_text(release)); !written)
        co_return written;

    {
        auto carry = [from = xdebug_dll_path(version_dir), to = xdebug_dll_path(staging)] {
            std::error_code ignored;
            if (regular_file(from) && !fs::exists(fs::symlink_status(to, ignored)))
                fs::copy_file(from, to, ignored);
        };
        co_await run_blocking(std::move(carry));
    }

    auto started = co_await check_php_starts(staging / "php", minor, installer->start_limit);
    if (started && !regular_file(staging / "php-cgi"))
        started = downloads::unavailable(
            fmt::format("The PHP {} build has no php-cgi, so it wasn't installed.", minor));
    if (!started) {
        if (auto removed = co_await remove_dir_with_retry(staging, installer->retry))
            log::warn("php", "couldn't remove the PHP that can't start", {{"minor", minor}, {"error", removed.message()}});
        co_return started;
    }

    co_await stop_php_servers(installer->supervisor.lock(), minor);
    if (auto placed = co_await put_php_in_place(minor, version_dir, staging, aside, installer->retry); !placed)
        co_return placed;

    if (auto made = ensure_version_conf_d(*state, minor); !made)
        log::warn("php", "couldn't create the version's ini folder", {{"minor", minor}, {"error", made.error().message()}});
    // A newly installed line may now fit a project's constraint.
    engine::clear_composer_cache(*state->composer);
    report(1.0f);
    co_return Done{};
}

asio::awaitable<downloads::InstallResult<void>> install_listed_php(std::shared_ptr<PhpState> state, std::string minor,
                                                                   PhpProgress progress) {
    const auto installer = state->installer;
    auto client = downloads::http_client();
    auto releases = co_await fetch_php_releases(installer->releases, client);
    if (!releases) co_return std::unexpected(std::move(releases.error()));
    auto found = releases->find(minor);
    if (found == releases->end()) co_return downloads::unavailable(no_build_text(minor));
    log::info("php", "installing PHP", {{"php", minor}, {"version", found->second.version}});
    co_return co_await install_php_version(state, minor, std::move(found->second), std::move(client),
                                           std::move(progress));
}

asio::awaitable<void> restore_php_swaps(std::shared_ptr<PhpState> state) {
    const auto installer = state->installer;
    for (auto minor : php_minor_versions) {
        auto guard = co_await state->installs.lock(fmt::format("php:{}", minor));
        const auto aside = php_download_dir(*state, minor).second;
        // A failure is logged there; the line's next install tries again.
        co_await restore_unfinished_php_swap(std::string(minor), php_version_dir(*state, minor), aside,
                                             installer->retry);
    }
}

std::optional<std::string> php_line_unavailable(const PhpState& state, std::string_view minor) {
    if (!is_known_minor(minor)) return fmt::format("PHP {} isn't a PHP line. Use one of {}.", minor, fmt::join(php_minor_versions, ", "));
    if (php_version_installed(state, minor) || system_php_present(minor)) return std::nullopt;
    const auto& source = *state.installer->releases;
    if (!source.origin.empty()) {
        // Until the listing is read, a listed build may still bring the line.
        const auto kept = kept_php_releases(*state.installer->releases);
        if (!kept || kept->contains(std::string(minor))) return std::nullopt;
    }
    return fmt::format("{} {}", *system_php_missing(*system_php_line(minor)), php_lines_here_text());
}

std::vector<PhpVersionEntry> php_version_list(const PhpState& state) {
    const auto kept = kept_php_releases(*state.installer->releases);
    std::vector<PhpVersionEntry> out;
    for (auto minor : php_minor_versions) {
        PhpVersionEntry entry{std::string(minor), php_version_installed(state, minor), read_php_version_file(state, minor),
                              std::nullopt};
        if (!entry.version && kept)
            if (auto it = kept->find(entry.minor); it != kept->end()) entry.version = it->second.version;
        if (!entry.installed) entry.unavailable = php_line_unavailable(state, minor);
        out.push_back(std::move(entry));
    }
    return out;
}

bool php_rebuild_available(const PhpRelease& release, const std::optional<std::string>& installed,
                           const std::optional<std::string>& archives) {
    if (!release.rebuilt || !installed || *installed != release.version) return false;
    if (!std::ranges::all_of(release.archives, [](const PhpArchive& a) { return a.sha256.has_value(); })) return false;
    return !archives || trim_space(*archives) != php_archives_text(release);
}

std::optional<RuntimeUpdate> php_update_entry(const PhpState& state, std::string_view minor,
                                              const PhpRelease& release) {
    const auto installed = read_php_version_file(state, minor);
    if (!installed) return std::nullopt;
    const auto archives = read_archives_file(php_version_dir(state, minor));
    if (php_rebuild_available(release, installed, archives))
        return RuntimeUpdate{"PHP", std::string(minor), *installed, release.version, true};
    if (compare_versions(release.version, *installed))
        return RuntimeUpdate{"PHP", std::string(minor), *installed, release.version, false};
    return std::nullopt;
}

asio::awaitable<std::expected<std::vector<RuntimeUpdate>, std::string>> php_updates(std::shared_ptr<PhpState> state) {
    std::vector<RuntimeUpdate> out;
    if (!any_php_installed(*state)) co_return out;
    // Without a publisher nothing here can be compared: finding nothing newer isn't up to date.
    if (state->installer->releases->origin.empty())
        co_return std::unexpected(std::string("PHP comes from this system's packages here, so the system's own updates "
                                              "bring its new releases (`sudo apt-get upgrade`)"));
    forget_php_releases(*state->installer->releases);
    auto releases = co_await fetch_php_releases(state->installer->releases, downloads::http_client());
    if (!releases) co_return std::unexpected(releases.error().text());
    for (auto minor : php_minor_versions) {
        auto found = releases->find(std::string(minor));
        if (found == releases->end() || !php_version_installed(*state, minor)) continue;
        if (auto update = php_update_entry(*state, minor, found->second)) out.push_back(std::move(*update));
    }
    co_return out;
}

asio::awaitable<downloads::InstallResult<bool>> update_php_line(std::shared_ptr<PhpState> state, std::string minor,
                                                                PhpProgress progress) {
    const auto not_installed = fmt::format("PHP {} isn't installed", minor);
    if (!is_known_minor(minor)) co_return downloads::unavailable(not_installed);
    auto guard = co_await state->installs.lock(fmt::format("php:{}", minor));
    const auto aside = php_download_dir(*state, minor).second;
    if (auto restored = co_await restore_unfinished_php_swap(minor, php_version_dir(*state, minor), aside,
                                                             state->installer->retry);
        !restored)
        co_return std::unexpected(std::move(restored.error()));
    if (!php_version_installed(*state, minor)) co_return downloads::unavailable(not_installed);
    auto client = downloads::http_client();
    auto releases = co_await fetch_php_releases(state->installer->releases, client);
    if (!releases) co_return std::unexpected(std::move(releases.error()));
    auto found = releases->find(minor);
    if (found == releases->end()) co_return false;
    // A build whose version can't be read is replaced by the listed one.
    if (read_php_version_file(*state, minor) && !php_update_entry(*state, minor, found->second)) co_return false;
    auto installed = co_await install_php_version(state, minor, found->second, std::move(client), std::move(progress));
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    co_return true;
}

asio::awaitable<downloads::InstallResult<std::vector<std::string>>> replace_with_rebuilt_php(
    std::shared_ptr<PhpState> state) {
    using Out = downloads::InstallResult<std::vector<std::string>>;
    const auto installer = state->installer;
    co_await restore_php_swaps(state);
    if (!any_php_installed(*state)) co_return Out{};

    forget_php_releases(*installer->releases);
    auto client = downloads::http_client();
    auto releases = co_await fetch_php_releases(installer->releases, client);
    if (!releases) co_return std::unexpected(std::move(releases.error()));

    std::vector<std::string> replaced;
    for (auto minor : php_minor_versions) {
        auto found = releases->find(std::string(minor));
        if (found == releases->end()) continue;
        auto guard = co_await state->installs.lock(fmt::format("php:{}", minor));
        if (!php_version_installed(*state, minor)) continue;
        const auto archives = read_archives_file(php_version_dir(*state, minor));
        if (!php_rebuild_available(found->second, read_php_version_file(*state, minor), archives)) continue;
        log::info("php", "replacing PHP with Quenlo's rebuilt build",
                  {{"php", std::string(minor)}, {"version", found->second.version}});
        auto installed = co_await install_php_version(state, std::string(minor), found->second, client, {});
        if (!installed) co_return std::unexpected(std::move(installed.error()));
        replaced.emplace_back(minor);
    }
    co_return replaced;
}

asio::awaitable<void> run_rebuilt_php_checks(std::weak_ptr<engine::Engine> weak) {
    while (true) {
        std::chrono::seconds period{};
        {
            auto engine = weak.lock();
            if (!engine || !php_of(*engine)) co_return;
            auto state = php_of(*engine);
            period = state->installer->rebuilt_period;
            auto replaced = co_await replace_with_rebuilt_php(state);
            if (!replaced) {
                log::debug("php", "couldn't check for rebuilt PHP", {{"error", replaced.error().text()}});
            } else {
                // Sites pick the new build up on their next request.
                for (const auto& minor : *replaced) co_await stop_php_servers(supervisor_of(*engine), minor);
                if (!replaced->empty()) engine::emit_state_changed(*engine);
            }
        }
        co_await sleep_for(period);
    }
}

namespace {

asio::awaitable<void> install_default_php(std::shared_ptr<engine::Engine> engine, std::string version) {
    auto installed = co_await runtimes_of(*engine)->install_php(version);
    if (!installed) {
        log::warn("php", "couldn't install the default PHP", {{"php", version}, {"error", installed.error().message()}});
        co_return;
    }
    engine::emit_state_changed(*engine);
}

} // namespace

void ensure_default_php_at_start(std::shared_ptr<engine::Engine> engine, asio::any_io_executor executor,
                                 TaskGroup& tasks) {
    if (!php_of(*engine) || !runtimes_of(*engine) || !runtimes_of(*engine)->install_php) return;
    auto version = engine::php_version_snapshot(*engine);
    if (php_version_installed(*php_of(*engine), version)) return;
    tasks.spawn(executor, install_default_php(std::move(engine), std::move(version)));
}

} // namespace wyvel::runtimes::php
