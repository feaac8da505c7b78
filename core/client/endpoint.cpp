#include "core/client/endpoint.hpp"

#include "core/base/hash.hpp"
#include "core/base/utf8.hpp"

#include <cstdlib>
#include <span>

namespace wyvel::client {
namespace {

constexpr std::size_t run_dir_limit = config::max_socket_path - 24;

const char* env(const char* name) { return std::getenv(name); }

} // namespace

config::ConfigResult<fs::path> data_dir() {
    // Absolute once here: paths built from it go to children started in other folders (PHP's
    // prepend file among them). Normal too, so a path climbing out with ".." names the same run
    // folder, and so the same socket, as the folder it reaches.
    if (const char* home = env("WYVEL_HOME")) {
        std::error_code ec;
        auto absolute = fs::absolute(home, ec);
        return ec ? fs::path(home) : absolute.lexically_normal();
    }
    if (const char* xdg = env("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute()) {
        return fs::path(xdg) / "Quenlo";
    }
    if (const char* home = env("HOME"); home && *home) return fs::path(home) / ".local" / "share" / "Quenlo";
    return std::unexpected(config::ConfigError::no_home());
}

fs::path temp_dir() {
    const char* tmpdir = env("TMPDIR");
    return tmpdir && *tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
}

fs::path run_dir(const fs::path& data) {
    fs::path candidate = data / "run";
    if (candidate.native().size() <= run_dir_limit) return candidate;
    auto digest = sha256(data.native());
    return temp_dir() / ("wyvel-" + to_hex(digest));
}

config::ConfigResult<fs::path> socket_path(const fs::path& data) {
    fs::path endpoint = run_dir(data) / "wyveld.sock";
    if (endpoint.native().size() > config::max_socket_path) {
        return std::unexpected(config::ConfigError::socket_path_too_long(endpoint.native()));
    }
    return endpoint;
}

std::string pipe_name(const fs::path& endpoint) {
    auto digest = sha256(utf8_lossy(endpoint.native()));
    return "\\\\.\\pipe\\wyveld-" + to_hex(std::span(digest).first(8));
}

std::expected<fs::path, ClientError> daemon_endpoint() {
    auto data = data_dir();
    if (!data) return std::unexpected(ClientError::transport(data.error().text()));
    auto endpoint = socket_path(*data);
    if (!endpoint) return std::unexpected(ClientError::transport(endpoint.error().text()));
    return *endpoint;
}

} // namespace wyvel::client
