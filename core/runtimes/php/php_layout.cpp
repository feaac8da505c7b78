#include "core/runtimes/php/php_layout.hpp"

#include "core/base/hash.hpp"
#include "core/base/utf8.hpp"
#include "core/client/endpoint.hpp"
#include "core/platform/files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>

#include <sys/stat.h>

namespace wyvel::runtimes::php {
namespace {

bool is_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

constexpr std::size_t max_version_file = 4096;

} // namespace

bool is_known_minor(std::string_view minor) {
    return std::ranges::find(php_minor_versions, minor) != php_minor_versions.end();
}

fs::path php_version_dir(const PhpState& state, std::string_view minor) {
    return state.data_dir / "runtimes" / "php" / minor;
}

fs::path php_exe_path(const PhpState& state, std::string_view minor) { return php_version_dir(state, minor) / "php"; }

fs::path php_cgi_path(const PhpState& state, std::string_view minor) {
    return php_version_dir(state, minor) / "php-cgi";
}

fs::path php_ext_dir(const PhpState& state, std::string_view minor) { return php_version_dir(state, minor) / "ext"; }

std::pair<fs::path, fs::path> php_download_dir(const PhpState& state, std::string_view minor) {
    const fs::path folder = php_version_dir(state, minor);
    return {folder.parent_path() / (std::string(minor) + ".download"),
            folder.parent_path() / (std::string(minor) + ".old")};
}

fs::path xdebug_dll_path(const fs::path& folder) { return folder / "xdebug.so"; }

fs::path php_generated_dir(const PhpState& state, std::string_view minor) {
    return state.data_dir / "generated" / "php" / minor;
}

Result<fs::path> php_colon_free_path(const PhpState& state, std::string_view entry, std::size_t limit) {
    auto takes = [limit](const fs::path& path) {
        return path.native().size() <= limit && path.native().find(':') == std::string::npos;
    };
    // The run folder was made private at the start.
    if (fs::path path = client::run_dir(state.data_dir) / entry; takes(path)) return path;
    const auto digest = sha256(state.data_dir.native());
    const std::string folder = "wyvel-php-" + to_hex(std::span(digest).first(8));
    for (const fs::path& temp : {client::temp_dir(), fs::path("/tmp")}) {
        const fs::path path = temp / folder / entry;
        if (!takes(path)) continue;
        // Anyone can work the name out and make it first: only the user's own private folder will do.
        if (auto made = platform::ensure_private_dir(path.parent_path()); !made)
            return fail(fmt::format("PHP's files can't go in a folder other users could reach: {}. Remove that "
                                    "folder, or set TMPDIR to a folder of your own, and try again.",
                                    made.error().message()));
        return path;
    }
    return fail(fmt::format("PHP can't be given a path for {}: it is too long.", entry));
}

bool php_version_installed(const PhpState& state, std::string_view minor) {
    return is_file(php_cgi_path(state, minor)) && is_file(php_exe_path(state, minor));
}

bool any_php_installed(const PhpState& state) {
    return std::ranges::any_of(php_minor_versions,
                               [&](std::string_view minor) { return php_version_installed(state, minor); });
}

std::optional<std::string> read_php_version_file(const PhpState& state, std::string_view minor) {
    std::ifstream in(php_version_dir(state, minor) / "VERSION", std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(max_version_file, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (!in.eof() || utf8_lossy(text) != text) return std::nullopt;
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

} // namespace wyvel::runtimes::php
