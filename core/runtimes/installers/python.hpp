#pragma once
// Pythons come through uv: it installs a line into its own store and lists what it holds. The
// daemon keeps that listing in memory and refreshes it at start and after every install.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::runtimes {

namespace asio = boost::asio;

// Minor line ("3.13") to the version uv reported first for it.
using InstalledPythons = std::map<std::string, std::string, std::less<>>;

// The sentence for a user without uv.
std::string uv_missing_text();

// uv found at start, or put on the PATH or in the data folder's bin since; none when there's none.
std::optional<std::filesystem::path> uv_at_hand(const engine::Engine& engine);

// Reads uv's JSON listing: plain CPython releases only, the first of each line kept.
InstalledPythons parse_installed_pythons(std::string_view listing);

// Runs uv's listing with `path` as PATH; empty on any failure or once `stop` is requested. Blocking.
InstalledPythons list_installed_pythons(const std::filesystem::path& uv, const std::string& path,
                                        std::stop_token stop = {});

// Lists again, replaces the engine's record whole and tells the clients.
asio::awaitable<void> refresh_installed_pythons(std::shared_ptr<engine::Engine> engine);

// Has uv install the line; the failure is the sentence to show. Refreshes the record either way.
asio::awaitable<std::optional<std::string>> install_python(std::shared_ptr<engine::Engine> engine,
                                                           std::string version);

} // namespace wyvel::runtimes
