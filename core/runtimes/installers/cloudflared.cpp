#include "core/runtimes/installers/cloudflared.hpp"

namespace wyvel::runtimes {

namespace fs = std::filesystem;

std::string cloudflared_release_base(const downloads::ReleaseOrigins& origins) {
    return origins.github + "/cloudflare/cloudflared/releases/latest/download";
}

asio::awaitable<downloads::InstallResult<fs::path>> install_cloudflared(InstallContext context, fs::path folder,
                                                                        std::string release_base) {
    const auto target = folder / "cloudflared";
    if (is_plain_file(target)) co_return target;
    auto url = release_base + "/" + std::string(cloudflared_asset);
    auto downloaded = co_await download_checked(context, std::move(url), target);
    if (!downloaded) co_return std::unexpected(std::move(downloaded.error()));
    // A bare program from a download has no mode bits of its own.
    std::error_code ec;
    fs::permissions(target, fs::perms(0755), ec);
    if (ec) co_return downloads::io_failure(target, ec.message());
    co_return target;
}

} // namespace wyvel::runtimes
