#pragma once
// The tunnel provider's program: downloaded once from its latest GitHub release into a folder,
// then used as it is.

#include "core/runtimes/installers/install_steps.hpp"

#include <filesystem>
#include <string>

namespace wyvel::runtimes {

inline constexpr std::string_view cloudflared_asset = "cloudflared-linux-amd64";

// "{github}/cloudflare/cloudflared/releases/latest/download"
std::string cloudflared_release_base(const downloads::ReleaseOrigins& origins);

// Returns folder/cloudflared, downloading it first when it isn't there. The caller holds the
// folder's install lock.
asio::awaitable<downloads::InstallResult<std::filesystem::path>> install_cloudflared(InstallContext context,
                                                                                     std::filesystem::path folder,
                                                                                     std::string release_base);

} // namespace wyvel::runtimes
