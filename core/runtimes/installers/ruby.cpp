#include "core/runtimes/installers/ruby.hpp"

#include "core/base/runtime.hpp"
#include "core/platform/files.hpp"
#include "core/runtimes/installed_versions.hpp"
#include "core/runtimes/project_versions.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

namespace wyvel::runtimes {

namespace fs = std::filesystem;

fs::path ruby_runtimes_dir(const fs::path& runtimes_dir, const std::string& version) {
    return runtimes_dir / "ruby" / version;
}

std::optional<fs::path> ruby_exe_path(const fs::path& runtimes_dir, const std::string& version) {
    auto bin = ruby_runtimes_dir(runtimes_dir, version) / "ruby" / "bin";
    if (is_plain_file(bin / "ruby")) return bin;
    return std::nullopt;
}

namespace {

// Numbers from the left, up to the first part that isn't one.
std::vector<std::uint32_t> numeric_version(std::string_view text) {
    std::vector<std::uint32_t> out;
    while (true) {
        auto end = text.find('.');
        auto part = text.substr(0, end);
        if (part.starts_with('+')) part.remove_prefix(1);
        std::uint32_t value = 0;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || ptr != part.data() + part.size()) break;
        out.push_back(value);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

} // namespace

std::optional<Build> ruby_versions(std::span<const Build> builds, std::string_view version, std::string_view os,
                                   std::string_view arch) {
    const Build* choice = nullptr;
    std::vector<std::uint32_t> best;
    for (const auto& build : builds) {
        if (build.name != "ruby" || build.os != os || build.arch != arch) continue;
        if (parse_ruby_version_text(build.version) != version) continue;
        auto numbers = numeric_version(build.version);
        // Ties go to the later build; a longer list wins an equal start.
        if (!choice || !(numbers < best)) {
            choice = &build;
            best = std::move(numbers);
        }
    }
    if (!choice) return std::nullopt;
    return *choice;
}

asio::awaitable<downloads::InstallResult<fs::path>> install_ruby(InstallContext context, std::string version) {
    if (!context.manifest) co_return downloads::unavailable("Quenlo's builds list isn't at hand");
    auto build = ruby_versions(context.manifest->builds, version, ruby_build_os, ruby_build_arch);
    if (!build) co_return downloads::unavailable(fmt::format("Quenlo has no Ruby {} build for this computer yet", version));
    // Reinstalling the same build would only take the line away from a running server meanwhile.
    if (ruby_exe_path(context.runtimes_dir, version) &&
        ruby_version_installed(context.runtimes_dir, version) == build->version)
        co_return *ruby_exe_path(context.runtimes_dir, version);

    const auto install = ruby_runtimes_dir(context.runtimes_dir, version);
    const auto staging = partial_folder(install);
    std::error_code ec;
    fs::remove_all(staging, ec);
    for (std::size_t i = 0; i < build->files.size(); ++i) {
        const auto& file = build->files[i];
        const auto saved = staging / fmt::format("ruby-{}", i);
        auto downloaded = co_await download_checked(context, file.url, saved, file.sha256);
        if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
        auto unpacked = co_await unpack_archive(saved, staging, file.url);
        if (!unpacked) co_return std::unexpected(std::move(unpacked.error()));
        fs::remove(saved, ec);
    }
    auto place = [staging, install, version, exact = build->version]() -> downloads::InstallResult<void> {
        if (!fs::is_directory(staging)) return downloads::io_failure(staging, "the build has no files");
        if (auto written = platform::write_atomically(staging / "VERSION", exact); !written)
            return downloads::io_failure(staging, written.error().message());
        return replace_runtime_folder(staging, install, "Ruby " + version);
    };
    auto placed = co_await run_blocking(std::move(place));
    if (!placed) co_return downloads::unavailable(placed.error().message());
    if (!*placed) co_return std::unexpected(std::move(placed->error()));
    if (auto found = ruby_exe_path(context.runtimes_dir, version)) co_return *found;
    co_return downloads::unavailable(fmt::format("Ruby {} downloaded but ruby is missing", version));
}

} // namespace wyvel::runtimes
