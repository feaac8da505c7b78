#include "core/services/installs/mysql_download.hpp"

#include "core/base/log.hpp"

namespace wyvel::services {

std::optional<std::string> mysql_archive_url(std::string_view url, const downloads::ReleaseOrigins& origins) {
    const std::string head = origins.mysql + "/Downloads/MySQL-";
    if (!origins.mysql.starts_with("https://") || !url.starts_with(head)) return std::nullopt;
    auto rest = url.substr(head.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto series = rest.substr(0, slash);
    auto file = rest.substr(slash + 1);
    if (series.empty() || file.empty() || file.find('/') != std::string_view::npos) return std::nullopt;
    return origins.mysql + "/archives/mysql-" + std::string(series) + "/" + std::string(file);
}

downloads::InstallResult<std::string> download_mysql_now(const downloads::HttpClient& client, const std::string& url,
                                                         const std::filesystem::path& dest,
                                                         downloads::DownloadProgress on_progress,
                                                         const downloads::ReleaseOrigins& origins) {
    auto first = downloads::download_with_checksum_now(client, url, dest, on_progress, origins);
    if (first || first.error().kind != downloads::InstallErrorKind::not_found) return first;
    auto archived = mysql_archive_url(url, origins);
    if (!archived) return first;
    log::info("services", "MySQL moved this release to its archives", {{"url", url}, {"archived", *archived}});
    return downloads::download_with_checksum_now(client, *archived, dest, std::move(on_progress), origins);
}

} // namespace wyvel::services
