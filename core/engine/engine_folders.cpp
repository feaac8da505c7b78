#include "core/engine/engine_folders.hpp"

#include "core/client/endpoint.hpp"
#include "core/platform/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace wyvel::engine {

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
    return private_run_folder(client::run_dir(data_dir));
}

std::vector<std::string> make_secrets_private(const std::filesystem::path& data_dir) {
    std::vector<std::string> problems;
    const auto secrets = data_dir / "secrets";
    std::error_code ec;
    if (!std::filesystem::is_directory(secrets, ec)) return problems;
    platform::make_private(secrets, true);
    std::filesystem::directory_iterator it(secrets, ec), end;
    if (ec) {
        problems.push_back(secrets.string() + ": " + ec.message());
        return problems;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec)) platform::make_private(it->path(), false);
    }
    return problems;
}

std::optional<std::filesystem::path> find_uv_program(std::string_view path_text, const std::filesystem::path& bin) {
    auto found_in = [](const std::filesystem::path& folder) -> std::optional<std::filesystem::path> {
        std::error_code ec;
        auto candidate = folder / "uv";
        if (!folder.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate;
        return std::nullopt;
    };
    while (!path_text.empty()) {
        auto colon = path_text.find(':');
        auto folder = path_text.substr(0, colon);
        if (auto found = found_in(std::filesystem::path(folder))) return found;
        if (colon == std::string_view::npos) break;
        path_text.remove_prefix(colon + 1);
    }
    return found_in(bin);
}

std::filesystem::path scratch_workspace_folder(const std::filesystem::path& data_dir, std::string_view name) {
    return data_dir / "scratch" / ("workspace-" + std::string(name));
}

} // namespace wyvel::engine
