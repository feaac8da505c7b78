#pragma once
// MySQL's site keeps only current releases under /Downloads/; older ones move to /archives/.

#include "core/downloads/published_checksums.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wyvel::services {

// "{mysql}/archives/mysql-{series}/{file}" for "{mysql}/Downloads/MySQL-{series}/{file}".
std::optional<std::string> mysql_archive_url(std::string_view url, const downloads::ReleaseOrigins& origins);

// download_with_checksum_now, and on a 404 the same from the archives address.
downloads::InstallResult<std::string> download_mysql_now(const downloads::HttpClient& client, const std::string& url,
                                                         const std::filesystem::path& dest,
                                                         downloads::DownloadProgress on_progress,
                                                         const downloads::ReleaseOrigins& origins);

} // namespace wyvel::services
