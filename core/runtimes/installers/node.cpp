#include "core/runtimes/installers/node.hpp"

#include "core/base/runtime.hpp"
#include "core/codec/json_value.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace wyvel::runtimes {

namespace fs = std::filesystem;

fs::path node_runtimes_dir(const fs::path& runtimes_dir, const std::string& version) {
    return runtimes_dir / "node" / version;
}

bool has_node_program(const fs::path& folder) { return is_plain_file(folder / "node"); }

std::optional<fs::path> node_install_dir(const fs::path& runtimes_dir, const std::string& version) {
    const auto v = node_runtimes_dir(runtimes_dir, version);
    if (has_node_program(v / "bin")) return v / "bin";
    if (has_node_program(v)) return v;
    std::error_code ec;
    fs::directory_iterator it(v, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (has_node_program(it->path() / "bin")) return it->path() / "bin";
        if (has_node_program(it->path())) return it->path();
    }
    return std::nullopt;
}

asio::awaitable<downloads::InstallResult<std::string>> resolve_node_version(downloads::HttpClient client,
                                                                            std::string dist, std::string line) {
    const auto url = dist + "/index.json";
    auto body = co_await downloads::http_get_text(std::move(client), url, {}, downloads::max_listing_bytes * 8);
    if (!body) co_return downloads::http_failure(fmt::format("{}: {}", url, body.error().message));
    auto read_index = codec::parse_json(*body);
    if (!read_index) co_return downloads::http_failure(fmt::format("{}: the answer isn't JSON", url));
    const nlohmann::json& index = *read_index;
    if (index.is_array()) {
        const std::string prefix = "v" + line + ".";
        for (const auto& record : index) {
            if (!record.is_object()) continue;
            auto version = record.find("version");
            if (version == record.end() || !version->is_string()) continue;
            const auto& text = version->get_ref<const std::string&>();
            if (text.starts_with(prefix)) co_return text.substr(1);
        }
    }
    co_return downloads::unavailable(fmt::format("Node {} isn't published", line));
}

namespace {

// The line becomes a folder name: digits and dots only.
bool plain_line(std::string_view line) {
    if (line.empty() || line.front() == '.' || line.back() == '.' || line.find("..") != std::string_view::npos)
        return false;
    return line.find_first_not_of("0123456789.") == std::string_view::npos;
}

} // namespace

asio::awaitable<downloads::InstallResult<fs::path>> install_node(InstallContext context, std::string line) {
    if (!plain_line(line)) co_return downloads::unavailable(fmt::format("Node {} isn't published", line));
    if (auto found = node_install_dir(context.runtimes_dir, line)) co_return *found;
    const auto dist = context.origins.node + "/dist";
    auto full = co_await resolve_node_version(context.client, dist, line);
    if (!full) co_return std::unexpected(std::move(full.error()));
    const auto tag = "v" + *full;
    const auto url = fmt::format("{}/{}/node-{}-{}", dist, tag, tag, node_platform_suffix);
    const auto install = node_runtimes_dir(context.runtimes_dir, line);
    const auto staging = partial_folder(install);
    const std::string archive_name = node_platform_suffix.ends_with(".zip") ? "node.zip" : "node.tar.gz";
    const auto archive = staging / archive_name;
    std::error_code ec;
    fs::remove_all(staging, ec);

    auto downloaded = co_await download_checked(context, url, archive);
    if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
    auto unpacked = co_await unpack_archive(archive, staging, archive_name);
    if (!unpacked) co_return std::unexpected(std::move(unpacked.error()));
    fs::remove(archive, ec);
    auto place = [staging, install, line] { return replace_runtime_folder(staging, install, "Node " + line); };
    auto placed = co_await run_blocking(std::move(place));
    if (!placed) co_return downloads::unavailable(placed.error().message());
    if (!*placed) co_return std::unexpected(std::move(placed->error()));
    if (auto found = node_install_dir(context.runtimes_dir, line)) co_return *found;
    co_return downloads::unavailable(fmt::format("Node {} downloaded but node is missing", line));
}

} // namespace wyvel::runtimes
