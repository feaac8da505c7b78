#include "core/services/installs/source_build.hpp"

#include "core/base/log.hpp"
#include "core/base/processors.hpp"
#include "core/base/utf8.hpp"
#include "core/downloads/published_checksums.hpp"
#include "core/downloads/unpack.hpp"
#include "core/running/command.hpp"
#include "core/running/command_output.hpp"
#include "core/services/installs/extension_builds.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace wyvel::services {

namespace fs = std::filesystem;
using downloads::InstallResult;

namespace {

constexpr std::string_view log_target = "services";
constexpr std::string_view passed_variables[] = {"PATH", "HOME", "LANG", "TMPDIR", "SDKROOT", "DEVELOPER_DIR"};
// Make prints a lot; the message needs only the end of its error output.
constexpr std::size_t kept_output = 1024 * 1024;

std::pair<std::string_view, std::string_view> programs_of(ServiceKind kind) {
    if (kind == ServiceKind::redis) return {"redis-server", "redis-cli"};
    return {"valkey-server", "valkey-cli"};
}

// The first folder in the listing that holds src/Makefile.
std::optional<fs::path> find_source_root(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        std::error_code entry_ec;
        if (it->is_directory(entry_ec) && fs::is_regular_file(it->path() / "src" / "Makefile", entry_ec))
            return it->path();
    }
    return std::nullopt;
}

std::string lower_ascii_copy(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

std::vector<std::pair<std::string, std::string>> SourceBuildOptions::daemon_build_environment() {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto name : passed_variables)
        if (const char* value = std::getenv(std::string(name).c_str())) out.emplace_back(name, value);
    return out;
}

platform::SpawnRequest build_command(const fs::path& source_root, unsigned jobs,
                                     std::vector<std::pair<std::string, std::string>> env) {
    platform::SpawnRequest request;
    request.program = "make";
    request.args = {"-C", "src", fmt::format("-j{}", jobs), "BUILD_TLS=no"};
    request.cwd = source_root.native();
    request.env = std::move(env);
    request.clear_env = true;
    return request;
}

std::string build_failure_message(std::string_view label, std::string_view output) {
    const auto lower = lower_ascii_copy(output);
    if (lower.find("xcode-select") != std::string::npos &&
        (lower.find("no developer tools") != std::string::npos ||
         lower.find("invalid active developer path") != std::string::npos)) {
        log::warn(log_target, fmt::format("{} didn't build: {}", label, utf8_lossy(output)));
        return fmt::format("{} needs Apple's Command Line Tools to build. Install them with xcode-select --install, "
                           "then try again.",
                           label);
    }
    const auto lines = running::last_lines(output, 6);
    return fmt::format("{} didn't build: {}", label, utf8_lossy(lines));
}

InstallResult<void> build_from_source_now(const ServiceCatalogueEntry& entry, const std::string& url,
                                          const fs::path& staging, const downloads::HttpClient& client,
                                          const downloads::ReleaseOrigins& origins,
                                          const std::function<void(std::string_view)>& progress,
                                          const SourceBuildOptions& options) {
    const std::string label(entry.label);
    auto made = make_temp_dir(fmt::format("wyvel-{}-", entry.id));
    if (!made) return std::unexpected(std::move(made.error()));
    const TempDir temp = std::move(*made);

    const auto archive = temp.path() / "source.tar.gz";
    auto on_progress = [&progress](std::uint64_t written, std::optional<std::uint64_t> total) {
        if (progress) progress(downloads::download_progress_text(written, total));
    };
    auto fetched = downloads::download_with_checksum_now(client, url, archive, on_progress, origins);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    if (auto unpacked = downloads::unpack_tar_gz_now(archive, temp.path()); !unpacked) return unpacked;

    if (progress) progress("Building (about a minute)");
    const auto root = find_source_root(temp.path());
    if (!root) return downloads::unavailable(fmt::format("{} source is incomplete", label));

    const unsigned jobs = options.jobs ? options.jobs : usable_processors();
    auto no_lines = [](std::string_view) { return true; };
    auto ran = running::run_command_with_cancel(build_command(*root, jobs, options.environment), options.limit,
                                                kept_output, no_lines);
    if (!ran) {
        if (ran.error().code() == running::timed_out_code) {
            const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(options.limit).count();
            return downloads::unavailable(fmt::format(
                "{} didn't build within {} minutes, so it was stopped. Start it again.", label, minutes));
        }
        log::warn(log_target, "the build couldn't run", {{"error", ran.error().message()}});
        return downloads::unavailable(fmt::format(
            "{} needs make and a C compiler to build. Install them with `sudo apt-get install build-essential`, then "
            "try again.",
            label));
    }
    if (ran->status != 0) return downloads::unavailable(build_failure_message(label, ran->stderr_bytes));

    const auto bin = staging / "bin";
    std::error_code ec;
    fs::create_directories(bin, ec);
    if (ec) return downloads::io_failure(bin, ec.message());
    const auto [server, client_program] = programs_of(entry.kind);
    for (auto program : {server, client_program}) {
        fs::copy_file(*root / "src" / program, bin / program, fs::copy_options::overwrite_existing, ec);
        if (ec) return downloads::io_failure(bin / program, ec.message());
    }
    return {};
}

} // namespace wyvel::services
