#include "core/runtimes/installers/github_tool.hpp"

#include "core/base/runtime.hpp"
#include "core/codec/json_value.hpp"
#include "core/downloads/unpack.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>

namespace wyvel::runtimes {

namespace fs = std::filesystem;

namespace {

using Row = std::array<std::string_view, 6>; // windows, macos, linux × x86_64, aarch64

std::optional<std::string_view> pick(const Row& row, std::string_view system, std::string_view processor) {
    std::size_t at = 0;
    if (system == "windows") at = 0;
    else if (system == "macos") at = 2;
    else if (system == "linux") at = 4;
    else return std::nullopt;
    if (processor == "aarch64") ++at;
    else if (processor != "x86_64") return std::nullopt;
    if (row[at].empty()) return std::nullopt;
    return row[at];
}

constexpr Row frankenphp_assets = {"frankenphp-windows-x86_64.zip", "",
                                   "frankenphp-mac-x86_64",         "frankenphp-mac-arm64",
                                   "frankenphp-linux-x86_64",       "frankenphp-linux-aarch64"};
constexpr Row bun_assets = {"bun-windows-x64.zip", "bun-windows-aarch64.zip", "bun-darwin-x64.zip",
                            "bun-darwin-aarch64.zip", "bun-linux-x64.zip", "bun-linux-aarch64.zip"};
constexpr Row deno_assets = {"deno-x86_64-pc-windows-msvc.zip",   "deno-aarch64-pc-windows-msvc.zip",
                             "deno-x86_64-apple-darwin.zip",      "deno-aarch64-apple-darwin.zip",
                             "deno-x86_64-unknown-linux-gnu.zip", "deno-aarch64-unknown-linux-gnu.zip"};

std::optional<std::string_view> frankenphp_asset(std::string_view s, std::string_view p) {
    return pick(frankenphp_assets, s, p);
}
std::optional<std::string_view> bun_asset(std::string_view s, std::string_view p) { return pick(bun_assets, s, p); }
std::optional<std::string_view> deno_asset(std::string_view s, std::string_view p) { return pick(deno_assets, s, p); }

} // namespace

const GitHubTool frankenphp_tool{"FrankenPHP", "frankenphp", "php/frankenphp", "v", "frankenphp", frankenphp_asset};
const GitHubTool deno_tool{"Deno", "deno", "denoland/deno", "v", "deno", deno_asset};
const GitHubTool bun_tool{"Bun", "bun", "oven-sh/bun", "bun-v", "bun", bun_asset};

const GitHubTool& github_tool_named(std::string_view name) {
    if (name == "Deno") return deno_tool;
    if (name == "Bun") return bun_tool;
    return frankenphp_tool;
}

std::optional<fs::path> tool_bin_dir(const fs::path& runtimes_dir, const GitHubTool& tool) {
    auto bin = runtimes_dir / tool.dir / "bin";
    if (is_plain_file(bin / tool.program)) return bin;
    return std::nullopt;
}

std::optional<fs::path> find_in_folder_or_child(const fs::path& folder, std::string_view name) {
    if (is_plain_file(folder / name)) return folder / name;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto candidate = it->path() / name;
        if (is_plain_file(candidate)) return candidate;
    }
    return std::nullopt;
}

asio::awaitable<downloads::InstallResult<fs::path>> install_github_tool(InstallContext context, const GitHubTool* tool) {
    using downloads::io_failure;
    using downloads::unavailable;
    if (auto bin = tool_bin_dir(context.runtimes_dir, *tool)) co_return *bin;
    const std::string missing = fmt::format("{} downloaded but {} is missing", tool->name, tool->program);
    auto asset = tool->asset(this_system, this_processor);
    if (!asset) co_return unavailable(fmt::format("{} isn't available for this computer", tool->name));

    const auto api = fmt::format("{}/repos/{}/releases/latest", context.origins.github_api, tool->repo);
    auto body = co_await downloads::http_get_text(context.client, api, {}, downloads::max_listing_bytes);
    if (!body) co_return downloads::http_failure(fmt::format("{}: {}", api, body.error().message));
    auto read_release = codec::parse_json(*body);
    if (!read_release) co_return downloads::http_failure(fmt::format("{}: the answer isn't JSON", api));
    const nlohmann::json& release = *read_release;
    auto tag_member = release.is_object() ? release.find("tag_name") : release.end();
    if (!release.is_object() || tag_member == release.end() || !tag_member->is_string())
        co_return unavailable(fmt::format("{} has no published release", tool->name));
    const std::string tag = tag_member->get<std::string>();
    // The tag becomes a file's content and part of a URL, never a path.
    std::string version = tag.starts_with(tool->tag_prefix) ? tag.substr(tool->tag_prefix.size()) : tag;
    const auto url = fmt::format("{}/{}/releases/download/{}/{}", context.origins.github, tool->repo, tag, *asset);

    const fs::path install = context.runtimes_dir / tool->dir;
    const fs::path staging = partial_folder(install);
    const fs::path archive = staging / *asset;
    std::error_code ec;
    fs::remove_all(staging, ec);

    auto downloaded = co_await download_checked(context, url, archive);
    if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));

    fs::path program = archive;
    if (asset->ends_with(".zip")) {
        auto unpacked = co_await downloads::unpack_zip(archive, staging / "unpacked");
        if (!unpacked) co_return std::unexpected(std::move(unpacked.error()));
        auto found = find_in_folder_or_child(staging / "unpacked", tool->program);
        if (!found) co_return unavailable(missing);
        program = *found;
    }
    auto place = [staging, install, program, version, tool, archive]() -> downloads::InstallResult<void> {
        std::error_code ec;
        fs::create_directories(staging / "bin", ec);
        if (ec) return io_failure(staging / "bin", ec.message());
        const auto target = staging / "bin" / tool->program;
        fs::rename(program, target, ec);
        if (ec) return io_failure(program, ec.message());
        // A bare program from a download has no mode bits of its own.
        fs::permissions(target, fs::perms(0755), ec);
        {
            std::ofstream out(staging / "VERSION", std::ios::binary | std::ios::trunc);
            out << version;
            if (!out.flush()) return io_failure(staging, "the version file couldn't be written");
        }
        fs::remove_all(staging / "unpacked", ec);
        fs::remove(archive, ec);
        return replace_runtime_folder(staging, install, tool->name);
    };
    auto placed = co_await run_blocking(std::move(place));
    if (!placed) co_return downloads::unavailable(placed.error().message());
    if (!*placed) co_return std::unexpected(std::move(placed->error()));
    if (auto bin = tool_bin_dir(context.runtimes_dir, *tool)) co_return *bin;
    co_return unavailable(missing);
}

} // namespace wyvel::runtimes
