#include "app/install/folder_update.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace wyvel::app {

namespace fs = std::filesystem;

namespace {
bool runnable(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}
} // namespace

std::optional<fs::path> replaceable_app_folder(const fs::path& program) {
    if (program.empty() || !program.is_absolute()) return std::nullopt;
    const fs::path folder = program.parent_path();
    std::error_code ec;
    if (!fs::is_regular_file(folder / folder_marker, ec)) return std::nullopt;
    if (::access(folder.c_str(), W_OK) != 0 || ::access(folder.parent_path().c_str(), W_OK) != 0) return std::nullopt;
    return folder;
}

std::optional<fs::path> unpacked_app_root(const fs::path& unpacked) {
    if (runnable(unpacked / "quenlo_app")) return unpacked;
    std::error_code ec;
    std::optional<fs::path> only;
    for (const auto& entry : fs::directory_iterator(unpacked, ec)) {
        if (only) return std::nullopt;
        only = entry.path();
    }
    if (only && fs::is_directory(*only, ec) && runnable(*only / "quenlo_app")) return only;
    return std::nullopt;
}

std::expected<void, std::string> swap_app_folder(const fs::path& incoming, const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(incoming / folder_marker, ec)) {
        std::ofstream marker(incoming / folder_marker);
        if (!marker) return std::unexpected("couldn't mark the new build's folder");
    }
    // Both names stay valid throughout: whoever looks finds the old build or the new, never none.
    if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0)
        return std::unexpected(std::string("couldn't swap in the new build: ") + std::strerror(errno));
    fs::remove_all(incoming, ec);  // the old build now; a leftover only takes space
    return {};
}

} // namespace wyvel::app
