#include "core/services/installs/extension_builds.hpp"

#include "core/downloads/unpack.hpp"
#include "core/downloads/verified_download.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace wyvel::services {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using downloads::InstallResult;

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        TempDir gone(std::move(*this));
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

InstallResult<TempDir> make_temp_dir(std::string_view prefix) {
    std::error_code ec;
    const fs::path system = fs::temp_directory_path(ec);
    if (ec) return downloads::io_failure("/tmp", ec.message());
    std::string pattern = (system / fmt::format("{}XXXXXX", prefix)).string();
    if (!::mkdtemp(pattern.data())) return downloads::io_failure(system, std::strerror(errno));
    return TempDir(fs::path(pattern));
}

const downloads::Build* find_extension_build(std::span<const downloads::Build> builds, std::string_view name,
                                             std::string_view major, std::string_view os, std::string_view arch) {
    const auto suffix = fmt::format("+pg{}", major);
    const downloads::Build* chosen = nullptr;
    std::vector<std::uint32_t> chosen_key;
    for (const auto& build : builds) {
        if (build.name != name || build.os != os || build.arch != arch || !build.version.ends_with(suffix)) continue;
        auto key = downloads::extension_version_key(build.version);
        // Vector order is the rule: number by number, a shorter key with an equal start is smaller.
        if (!chosen || key >= chosen_key) {
            chosen = &build;
            chosen_key = std::move(key);
        }
    }
    return chosen;
}

asio::awaitable<InstallResult<UnpackedBuild>> download_extension_build(downloads::HttpClient client,
                                                                       downloads::Build build) {
    auto made = make_temp_dir(".tmp");
    if (!made) co_return std::unexpected(std::move(made.error()));
    UnpackedBuild out{{}, std::move(*made)};
    for (std::size_t i = 0; i < build.files.size(); ++i) {
        const auto& file = build.files[i];
        const auto archive = out.temp_dir.path() / fmt::format("archive-{}", i);
        auto fetched = co_await downloads::download_verified(client, file.url, archive, file.sha256, {});
        if (!fetched) co_return std::unexpected(std::move(fetched.error()));
        const auto root = out.temp_dir.path() / fmt::format("unpacked-{}", i);
        InstallResult<void> unpacked;
        if (file.url.ends_with(".zip")) {
            unpacked = co_await downloads::unpack_zip(archive, root);
        } else {
            unpacked = co_await downloads::unpack_tar_gz(archive, root);
        }
        if (!unpacked) co_return std::unexpected(std::move(unpacked.error()));
        out.roots.push_back(root);
    }
    co_return std::move(out);
}

} // namespace wyvel::services
