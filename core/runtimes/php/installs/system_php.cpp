#include "core/runtimes/php/installs/system_php.hpp"

#include "core/base/log.hpp"
#include "core/running/command.hpp"
#include "core/running/system_packages.hpp"
#include "core/runtimes/installers/install_steps.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>

namespace wyvel::runtimes::php {
namespace {

// Debian's packages and the sury repository's name every line alike: php8.X-cli and php8.X-cgi
// install /usr/bin/php8.X and /usr/bin/php-cgi8.X.
const std::vector<SystemPhpLine>& lines() {
    static const std::vector<SystemPhpLine> table = [] {
        std::vector<SystemPhpLine> out;
        for (auto minor : php_minor_versions)
            out.push_back({minor,
                           {fmt::format("php{}-cli", minor), fmt::format("php{}-cgi", minor)},
                           fmt::format("/usr/bin/php{}", minor),
                           fmt::format("/usr/bin/php-cgi{}", minor)});
        return out;
    }();
    return table;
}

constexpr auto probe_limit = std::chrono::seconds(20);

// What the program says of itself: its full version and where its extensions live.
downloads::InstallResult<std::pair<std::string, fs::path>> probe(const fs::path& php, std::string_view minor) {
    platform::SpawnRequest request;
    request.program = php.string();
    request.args = {"-n", "-r", "echo PHP_VERSION, \"\\n\", PHP_EXTENSION_DIR, \"\\n\";"};
    auto output = running::run_command_with_timeout(std::move(request), probe_limit, 64 * 1024);
    if (!output) return downloads::unavailable(fmt::format("PHP {} couldn't start: {}", minor, output.error().message()));
    const std::string& out = output->stdout_bytes;
    const auto first = out.find('\n');
    const auto second = first == std::string::npos ? std::string::npos : out.find('\n', first + 1);
    if (output->status != 0 || second == std::string::npos)
        return downloads::unavailable(fmt::format("PHP {} couldn't start: {}", minor,
                                                  output->stderr_bytes.empty() ? out : output->stderr_bytes));
    std::string version = out.substr(0, first);
    fs::path ext = out.substr(first + 1, second - first - 1);
    if (!version.starts_with(std::string(minor) + "."))
        return downloads::unavailable(fmt::format("{} is PHP {}, not PHP {}", php.string(), version, minor));
    return std::pair{std::move(version), std::move(ext)};
}

downloads::InstallResult<void> link(const fs::path& target, const fs::path& at) {
    std::error_code ec;
    fs::create_symlink(target, at, ec);
    if (ec) return downloads::io_failure(at, ec.message());
    return {};
}

} // namespace

std::span<const SystemPhpLine> system_php_lines() { return lines(); }

const SystemPhpLine* system_php_line(std::string_view minor) {
    for (const auto& line : lines())
        if (line.minor == minor) return &line;
    return nullptr;
}

bool system_php_present(std::string_view minor) {
    const auto* line = system_php_line(minor);
    return line && !system_php_missing(*line);
}

std::vector<std::string> present_php_lines() {
    std::vector<std::string> out;
    for (const auto& line : lines())
        if (!system_php_missing(line)) out.emplace_back(line.minor);
    return out;
}

std::string_view default_php_line() {
    for (const auto& line : lines())
        if (line.minor != "8.6" && !system_php_missing(line)) return line.minor;
    return "8.2";
}

std::string no_build_text(std::string_view minor) { return fmt::format("No PHP {} build for linux/x86_64", minor); }

std::optional<std::string> system_php_missing(const SystemPhpLine& line) {
    if (is_plain_file(line.php) && is_plain_file(line.php_cgi)) return std::nullopt;
    return fmt::format("PHP {} isn't on this computer: it needs the packages {} (Debian's, or the sury repository's "
                       "for lines Debian doesn't carry). Install them with `sudo apt-get install {}`.",
                       line.minor, fmt::join(line.packages, " and "), fmt::join(line.packages, " "));
}

std::string php_lines_here_text() {
    const auto here = present_php_lines();
    if (here.empty()) return "No PHP line is installed here yet.";
    return fmt::format("Installed here: PHP {}.", fmt::join(here, ", "));
}

downloads::InstallResult<void> install_system_php(const PhpState& state, std::string_view minor,
                                                  const SystemInstallEnv& env) {
    const SystemPhpLine* line = nullptr;
    for (const auto& candidate : env.lines)
        if (candidate.minor == minor) line = &candidate;
    if (!line || !is_known_minor(minor)) return downloads::unavailable(no_build_text(minor));

    std::vector<std::string> missing;
    for (const auto& package : line->packages) {
        auto installed = env.package_installed ? env.package_installed(package) : running::dpkg_package_installed(package);
        if (!installed) {
            // No package database to ask: the programs checked below still tell.
            log::warn("php", "package status unknown", {{"package", package}, {"error", installed.error().message()}});
            continue;
        }
        if (!*installed) missing.push_back(package);
    }
    if (!missing.empty())
        return downloads::unavailable(fmt::format(
            "PHP {} needs the package{} {}, which {} installed. Install {} with `sudo apt-get install {}`. {}", minor,
            missing.size() == 1 ? "" : "s", fmt::join(missing, ", "), missing.size() == 1 ? "isn't" : "aren't",
            missing.size() == 1 ? "it" : "them", fmt::join(missing, " "), php_lines_here_text()));
    for (const auto& program : {line->php, line->php_cgi}) {
        if (!is_plain_file(program))
            return downloads::unavailable(fmt::format(
                "PHP {} can't be installed: {} is missing. Reinstall its packages with `sudo apt-get install "
                "--reinstall {}`.",
                minor, program.string(), fmt::join(line->packages, " ")));
    }

    auto facts = probe(line->php, minor);
    if (!facts) return std::unexpected(std::move(facts.error()));

    const auto staging = php_download_dir(state, minor).first;
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    if (ec) return downloads::io_failure(staging, ec.message());
    auto cleanup = [&staging] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    for (const auto& [target, name] : {std::pair{line->php, "php"}, std::pair{line->php_cgi, "php-cgi"},
                                       std::pair{facts->second, "ext"}}) {
        if (auto made = link(target, staging / name); !made) {
            cleanup();
            return made;
        }
    }
    // The packaged Xdebug module stands where a line keeps its Xdebug; only the debug servers,
    // and only while Xdebug is on for the line, load it.
    if (const auto xdebug = facts->second / "xdebug.so"; is_plain_file(xdebug)) {
        if (auto made = link(xdebug, xdebug_dll_path(staging)); !made) {
            cleanup();
            return made;
        }
    }
    {
        std::ofstream out(staging / "VERSION", std::ios::binary | std::ios::trunc);
        out << facts->first;
        if (!out.flush()) {
            cleanup();
            return downloads::io_failure(staging / "VERSION", "the version file couldn't be written");
        }
    }
    auto placed = replace_runtime_folder(staging, php_version_dir(state, minor), fmt::format("PHP {}", minor));
    if (!placed) cleanup();
    return placed;
}

} // namespace wyvel::runtimes::php
