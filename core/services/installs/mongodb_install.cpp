#include "core/services/installs/mongodb_install.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"
#include "core/downloads/openpgp.hpp"
#include "core/downloads/published_checksums.hpp"
#include "core/downloads/run_here.hpp"
#include "core/downloads/unpack.hpp"
#include "core/downloads/verified_download.hpp"
#include "core/services/service_list.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <vector>

namespace wyvel::services {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using downloads::InstallResult;

namespace {

constexpr std::string_view log_target = "services";
constexpr std::string_view tools_version = "100.19.1";
constexpr std::string_view required_programs[] = {"mongod", "mongodump", "mongorestore"};

bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

InstallResult<void> unpack_either(const fs::path& archive, const fs::path& dest) {
    if (archive.filename().string().ends_with(".zip")) return unzip_mongodb_archive(archive, dest);
    return downloads::unpack_tar_gz_now(archive, dest);
}

struct Installer {
    downloads::HttpClient client;
    MongoDbDownload plan;
    fs::path staging;
    std::function<void(std::string_view)> progress;
    MongoDbLimits limits;

    void report(std::string_view text) const {
        if (progress) progress(text);
    }

    downloads::DownloadProgress download_progress() const {
        return [this](std::uint64_t written, std::optional<std::uint64_t> total) {
            report(downloads::download_progress_text(written, total));
        };
    }

    asio::awaitable<InstallResult<void>> run() {
        const auto archive = archive_file_name(plan.archive_url);
        const auto tools = archive_file_name(plan.tools_url);

        auto listing = co_await fetch_limited(client, plan.checksum_url, limits.checksum_bytes);
        if (!listing || !is_utf8(*listing))
            co_return downloads::unavailable(fmt::format(
                "Couldn't read MongoDB's checksum for {}. {}", archive, downloads::connection_advice(plan.checksum_url)));
        auto listed = downloads::parse_checksum_listing(*listing, archive);
        if (std::holds_alternative<downloads::Inconsistent>(listed))
            co_return downloads::unavailable(downloads::checksums_disagree_text(archive));
        auto digest = std::get<std::optional<std::string>>(listed);
        if (!digest) {
            log::warn(log_target, fmt::format("doesn't name {}", archive), {{"url", plan.checksum_url}});
            co_return downloads::unavailable(fmt::format(
                "MongoDB's checksum file doesn't list {}, so Quenlo didn't install it. Try again later.", archive));
        }

        auto feed_text = co_await fetch_limited(client, plan.tools_feed_url, limits.feed_bytes);
        auto feed = nlohmann::json(nlohmann::json::value_t::discarded);
        if (feed_text) feed = codec::parse_json(*feed_text).value_or(nlohmann::json::value_t::discarded);
        if (feed.is_discarded())
            co_return downloads::unavailable(
                fmt::format("Couldn't read the checksum for MongoDB's Database Tools. {}",
                            downloads::connection_advice(plan.tools_feed_url)));
        auto tools_digest = read_mongodb_tools_feed(feed, plan.tools_url);
        if (!tools_digest) {
            log::warn(log_target, "the tools feed doesn't list it", {{"url", plan.tools_url}});
            co_return downloads::unavailable(
                fmt::format("MongoDB's tools feed doesn't list Database Tools {} for this computer. Update Quenlo, then "
                            "try again.",
                            tools_version));
        }

        const auto archive_path = staging / archive;
        auto fetched = co_await downloads::download_verified(client, plan.archive_url, archive_path, digest,
                                                             download_progress());
        if (!fetched) co_return std::unexpected(std::move(fetched.error()));

        auto signature = co_await fetch_limited(client, plan.signature_url, limits.signature_bytes);
        if (!signature || !is_utf8(*signature))
            co_return downloads::unavailable(fmt::format(
                "Couldn't read MongoDB's signature for {}. {}", archive, downloads::connection_advice(plan.signature_url)));
        report("Checking MongoDB's signature");
        // The installer already runs as a blocking job: the check runs here.
        if (auto verified = downloads::verify_openpgp_signature(plan.release_key, *signature, archive_path, "MongoDB");
            !verified)
            co_return verified;

        report("Unpacking");
        if (auto unpacked = unpack_either(archive_path, staging); !unpacked) co_return unpacked;
        std::error_code ec;
        fs::remove(archive_path, ec);

        const auto tools_path = staging / tools;
        auto tools_fetched = co_await downloads::download_verified(client, plan.tools_url, tools_path, tools_digest,
                                                                   download_progress());
        if (!tools_fetched) co_return std::unexpected(std::move(tools_fetched.error()));
        report("Unpacking");
        if (auto unpacked = unpack_either(tools_path, staging); !unpacked) co_return unpacked;
        fs::remove(tools_path, ec);

        remove_pdb_files(staging);
        for (auto program : required_programs)
            if (!service_binary_path(staging, program))
                co_return downloads::unavailable(
                    fmt::format("MongoDB downloaded but {} is missing. Try again later.", program));
        co_return InstallResult<void>{};
    }
};

} // namespace

std::string archive_file_name(std::string_view url) {
    auto slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

asio::awaitable<std::optional<std::string>> fetch_limited(downloads::HttpClient client, std::string url,
                                                          std::uint64_t limit) {
    std::string body;
    bool too_long = false;
    auto on_head = [&](const downloads::HttpHead& head) {
        too_long = head.content_length && *head.content_length > limit;
        return !too_long;
    };
    auto on_chunk = [&](std::string_view chunk) {
        body.append(chunk);
        too_long = body.size() > limit;
        return !too_long;
    };
    // Room past the limit, so the overlong answer is told by the count above rather than the client.
    const std::uint64_t room = limit * 2 + 65'536;
    auto got = co_await downloads::http_get(std::move(client), url, {}, room, on_head, on_chunk);
    if (too_long) {
        log::warn(log_target, "longer than Quenlo reads; refusing it", {{"url", url}});
        co_return std::nullopt;
    }
    if (!got) co_return std::nullopt;
    co_return body;
}

std::optional<std::string> read_mongodb_tools_feed(const nlohmann::json& feed, std::string_view tools_url) {
    if (!feed.is_object()) return std::nullopt;
    auto versions = feed.find("versions");
    if (versions == feed.end() || !versions->is_array()) return std::nullopt;
    for (const auto& version : *versions) {
        if (!version.is_object()) continue;
        auto downloads = version.find("downloads");
        if (downloads == version.end() || !downloads->is_array()) continue;
        for (const auto& download : *downloads) {
            if (!download.is_object()) continue;
            auto archive = download.find("archive");
            if (archive == download.end() || !archive->is_object()) continue;
            auto url = archive->find("url");
            if (url == archive->end() || !url->is_string() || url->get_ref<const std::string&>() != tools_url) continue;
            auto sha = archive->find("sha256");
            if (sha == archive->end() || !sha->is_string()) return std::nullopt;
            auto digest = sha->get<std::string>();
            if (!is_hex_digest(digest)) return std::nullopt;
            for (auto& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return digest;
        }
    }
    return std::nullopt;
}

InstallResult<void> unzip_mongodb_archive(const fs::path& archive, const fs::path& dest) {
    downloads::UnpackChecks checks{.skip_symbol_files = true,
                                   .refuse_links_on_the_way = true,
                                   .outside_text = "an entry would land outside the folder"};
    return downloads::unpack_zip_now(archive, dest, {}, checks);
}

void remove_pdb_files(const fs::path& folder) {
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
        auto at = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(at, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code status_ec;
            auto status = it->symlink_status(status_ec);
            if (status_ec || fs::is_symlink(status)) continue;
            if (fs::is_directory(status)) {
                stack.push_back(it->path());
            } else if (downloads::is_symbol_file(it->path())) {
                std::error_code removed;
                fs::remove(it->path(), removed);
            }
        }
    }
}

InstallResult<void> install_mongodb_now(const downloads::HttpClient& client, const MongoDbDownload& plan,
                                        const fs::path& staging, const std::function<void(std::string_view)>& progress,
                                        const MongoDbLimits& limits) {
    auto installer = std::make_shared<Installer>(Installer{client, plan, staging, progress, limits});
    auto work = [](std::shared_ptr<Installer> self) -> asio::awaitable<InstallResult<void>> { co_return co_await self->run(); };
    auto done = downloads::run_here(work(installer));
    if (!done) remove_quietly(staging);
    return done;
}

} // namespace wyvel::services
