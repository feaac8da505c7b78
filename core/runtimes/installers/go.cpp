#include "core/runtimes/installers/go.hpp"

#include "core/base/runtime.hpp"
#include "core/codec/json_value.hpp"
#include "core/runtimes/project_versions.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace wyvel::runtimes {

namespace fs = std::filesystem;

fs::path go_runtimes_dir(const fs::path& runtimes_dir, const std::string& version) {
    return runtimes_dir / "go" / version;
}

namespace {

bool text_equals(const nlohmann::json& object, const char* member, std::string_view value) {
    auto it = object.find(member);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

} // namespace

std::optional<GoFeedFile> go_versions_feed(const nlohmann::json& feed, std::string_view version, std::string_view os,
                                           std::string_view arch) {
    if (!feed.is_array()) return std::nullopt;
    const std::string exact = fmt::format("go{}", version);
    const std::string prefix = exact + ".";
    for (const auto& release : feed) {
        if (!release.is_object()) continue;
        auto name = release.find("version");
        auto stable = release.find("stable");
        if (name == release.end() || !name->is_string() || stable == release.end() || *stable != true) continue;
        const auto& text = name->get_ref<const std::string&>();
        if (text != exact && !text.starts_with(prefix)) continue;
        auto files = release.find("files");
        if (files == release.end() || !files->is_array()) continue;
        for (const auto& file : *files) {
            if (!file.is_object() || !text_equals(file, "os", os) || !text_equals(file, "arch", arch) ||
                !text_equals(file, "kind", "archive"))
                continue;
            auto filename = file.find("filename");
            auto sha = file.find("sha256");
            if (filename == file.end() || !filename->is_string() || sha == file.end() || !sha->is_string()) continue;
            return GoFeedFile{filename->get<std::string>(), sha->get<std::string>()};
        }
    }
    return std::nullopt;
}

asio::awaitable<downloads::InstallResult<fs::path>> install_go(InstallContext context, std::string version) {
    if (auto found = go_install_dir(context.runtimes_dir, version)) co_return *found;
    const auto base = context.origins.go + "/dl";
    const auto feed_url = base + "/?mode=json&include=all";
    auto body = co_await downloads::http_get_text(context.client, feed_url, {}, downloads::max_listing_bytes * 16);
    if (!body) co_return downloads::http_failure(fmt::format("{}: {}", feed_url, body.error().message));
    auto read_feed = codec::parse_json(*body);
    if (!read_feed) co_return downloads::http_failure(fmt::format("{}: the answer isn't JSON", feed_url));
    const nlohmann::json& feed = *read_feed;
    auto file = go_versions_feed(feed, version, go_feed_os, go_feed_arch);
    // The file name becomes a path and part of an address: a plain name only.
    if (!file || file->filename.empty() || file->filename.find('/') != std::string::npos ||
        file->filename.starts_with("."))
        co_return downloads::unavailable(fmt::format("Go {} isn't published", version));

    const auto install = go_runtimes_dir(context.runtimes_dir, version);
    const auto staging = partial_folder(install);
    const auto archive = staging / file->filename;
    std::error_code ec;
    fs::remove_all(staging, ec);
    auto downloaded = co_await download_checked(context, base + "/" + file->filename, archive, file->sha256);
    if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
    auto unpacked = co_await unpack_archive(archive, staging, file->filename);
    if (!unpacked) co_return std::unexpected(std::move(unpacked.error()));
    fs::remove(archive, ec);
    auto place = [staging, install, version] { return replace_runtime_folder(staging, install, "Go " + version); };
    auto placed = co_await run_blocking(std::move(place));
    if (!placed) co_return downloads::unavailable(placed.error().message());
    if (!*placed) co_return std::unexpected(std::move(placed->error()));
    if (auto found = go_install_dir(context.runtimes_dir, version)) co_return *found;
    co_return downloads::unavailable(fmt::format("Go {} downloaded but go is missing", version));
}

} // namespace wyvel::runtimes
