#include "core/runtimes/installers/install_steps.hpp"

#include "core/base/log.hpp"
#include "core/downloads/published_checksums.hpp"
#include "core/downloads/unpack.hpp"
#include "core/downloads/verified_download.hpp"

#include <fmt/format.h>

namespace wyvel::runtimes {

namespace fs = std::filesystem;

asio::awaitable<downloads::InstallResult<std::string>> download_checked(InstallContext context, std::string url,
                                                                       fs::path dest,
                                                                       std::optional<std::string> published) {
    std::optional<std::string> digest;
    if (context.manifest)
        if (const auto* listed = listed_file(*context.manifest, url)) digest = listed->sha256;
    if (!digest) digest = std::move(published);
    if (!digest) {
        auto published = co_await downloads::published_checksum(context.client, url, context.origins);
        if (!published) co_return std::unexpected(std::move(published.error()));
        digest = std::move(*published);
    }
    if (!digest) {
        log::warn("runtimes", "downloading a program that no one publishes a checksum for", {{"url", url}});
        if (context.unverified) context.unverified(url);
    }
    // Every report makes each client read the state again: only steps of a hundredth, and the end.
    auto progress = context.progress;
    auto last = std::make_shared<float>(-1.0f);
    auto on_progress = [progress, last](std::uint64_t written, std::optional<std::uint64_t> total) {
        if (!progress || !total || *total == 0) return;
        const float fraction = static_cast<float>(written) / static_cast<float>(*total);
        if (written != *total && fraction - *last < 0.01f) return;
        *last = fraction;
        progress(fraction);
    };
    co_return co_await downloads::download_verified(std::move(context.client), std::move(url), std::move(dest),
                                                    std::move(digest), on_progress);
}

asio::awaitable<downloads::InstallResult<void>> unpack_archive(fs::path archive, fs::path into, std::string name) {
    if (name.ends_with(".zip")) co_return co_await downloads::unpack_zip(std::move(archive), std::move(into));
    co_return co_await downloads::unpack_tar_gz(std::move(archive), std::move(into));
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

downloads::InstallResult<void> replace_runtime_folder(const fs::path& partial, const fs::path& version_folder,
                                                      std::string_view what, const RenameFn& rename) {
    std::error_code ec;
    const fs::path aside(version_folder.string() + ".old");
    fs::remove_all(aside, ec);
    const bool had_old = fs::exists(version_folder, ec);
    if (had_old) {
        if (auto moved = rename(version_folder, aside))
            return downloads::io_failure(version_folder, moved.message());
    }
    if (auto moved = rename(partial, version_folder)) {
        if (had_old) {
            if (auto back = rename(aside, version_folder)) {
                log::error("runtimes", "couldn't put the installed version back",
                           {{"folder", version_folder.string()}, {"error", back.message()}});
                return downloads::unavailable(fmt::format(
                    "{} couldn't be replaced, and the version that was installed couldn't be put back. Close any "
                    "program using it, then install it again from Runtimes.",
                    what));
            }
        }
        return downloads::io_failure(version_folder, moved.message());
    }
    fs::remove_all(aside, ec);
    return {};
}

fs::path partial_folder(const fs::path& install_folder) { return fs::path(install_folder.string() + ".partial"); }

bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

} // namespace wyvel::runtimes
