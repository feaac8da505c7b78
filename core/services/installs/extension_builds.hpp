#pragma once
// PostgreSQL extensions (pgvector) come as rebuilt packages in the signed builds list, one entry per
// extension version, PostgreSQL major version and platform. Choosing the entry that fits, and
// downloading and unpacking its files into a temporary folder that lives as long as the result.

#include "core/downloads/builds.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/install_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wyvel::services {

// A folder removed with everything in it when the handle goes (errors ignored).
class TempDir {
public:
    explicit TempDir(std::filesystem::path path = {}) : path_(std::move(path)) {}
    ~TempDir();
    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A new folder "{prefix}XXXXXX" (six letters and digits) in the system's temporary folder.
downloads::InstallResult<TempDir> make_temp_dir(std::string_view prefix);

struct UnpackedBuild {
    std::vector<std::filesystem::path> roots; // one per file, in the build's file order
    TempDir temp_dir;
};

// The newest build of `name` for PostgreSQL `major` on that platform (exact texts); among equal
// versions the later one in the list.
const downloads::Build* find_extension_build(std::span<const downloads::Build> builds, std::string_view name,
                                             std::string_view major, std::string_view os, std::string_view arch);

// Each file downloaded as "archive-{i}" with its digest checked and unpacked into "unpacked-{i}".
boost::asio::awaitable<downloads::InstallResult<UnpackedBuild>> download_extension_build(downloads::HttpClient client,
                                                                                         downloads::Build build);

} // namespace wyvel::services
