#include "core/client/data_folders.hpp"

#include "core/client/endpoint.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace wyvel::client {

namespace {

// The socket's folder may sit in a shared temporary folder under a name anyone can work out: it
// is made private, and one that another user made (or a link in its place) is refused.
config::ConfigResult<void> private_run_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(config::ConfigError::io(folder.parent_path().string(), ec));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(config::ConfigError::io(folder.string(), std::error_code(errno, std::generic_category())));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected(config::ConfigError::io(folder.string(), std::error_code(errno, std::generic_category())));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected(config::ConfigError::io(folder.string(), std::make_error_code(std::errc::permission_denied)));
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(config::ConfigError::io(folder.string(), std::error_code(errno, std::generic_category())));
    return {};
}

} // namespace

config::ConfigResult<void> create_engine_folders(const std::filesystem::path& data_dir) {
    const std::filesystem::path folders[] = {
        data_dir,         data_dir / "ca",       data_dir / "certs", data_dir / "runtimes",
        data_dir / "bin", data_dir / "services", data_dir / "logs",  data_dir / "generated",
    };
    for (const auto& folder : folders) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(config::ConfigError::io(folder.string(), ec));
    }
    return private_run_folder(run_dir(data_dir));
}

} // namespace wyvel::client
