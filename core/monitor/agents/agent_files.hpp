#pragma once
// The monitor's agents as files in the data folder: the PHP bootstrap every PHP process loads
// first, with this run's collector port and token filled in, and the Laravel provider beside it.

#include "core/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::monitor {

// generated/php/wyvel-prepend.php under the data folder.
std::filesystem::path prepend_php_path(const std::filesystem::path& data_dir);

// While requests aren't recorded the bootstrap is a small one that loads the agent from here
// only for a request that dumps, a Laravel app's request or a command.
std::filesystem::path lazy_agent_php_path(const std::filesystem::path& data_dir);
std::string fill_lazy_php_bootstrap(bool laravel_details);

// The socket the agents send their batches to as datagrams, beside the bootstrap and named from
// the token, so that a worker left from an earlier run finds none and asks for the new token.
// Empty when the token is or when the path is too long for a socket.
std::filesystem::path batch_socket_path(const std::filesystem::path& data_dir, std::string_view token);

// The bootstrap's text for this run. A token that isn't all hexadecimal digits becomes empty, and
// the agent then sends nothing. A socket path PHP can't take as a plain quoted text is left out:
// the batches then go over HTTP.
// With `record` off the bootstrap keeps only dump() and dd(): a request runs none of its hooks.
std::string fill_php_bootstrap(std::uint16_t port, bool laravel_details, std::string_view token, bool record = true,
                               const std::filesystem::path& batch_socket = {});

// At the daemon's start the bootstrap can go when neither requests nor dumps are recorded, so that
// php.ini names none; once servers may run with it, it is only ever rewritten.
enum class BootstrapMoment { start, change };

// Writes the provider and the bootstrap (both atomically: PHP workers may load them at any moment)
// with the collector's port from the engine's listening ports and the recording, dumps and
// Laravel details settings.
Status write_laravel_provider(const engine::Engine& engine, BootstrapMoment moment = BootstrapMoment::change);

} // namespace wyvel::monitor
