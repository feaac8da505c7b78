#include "core/runtimes/php/servers/php_processes.hpp"

#include <fmt/format.h>

namespace wyvel::runtimes::php {

std::string base_process_key(std::string_view key) {
    const auto hash = key.find('#');
    if (hash == std::string_view::npos) return std::string(key);
    auto end = hash + 1;
    while (end < key.size() && key[end] >= '0' && key[end] <= '9') ++end;
    return fmt::format("{}{}", key.substr(0, hash), key.substr(end));
}

boost::asio::awaitable<void> stop_php_servers(std::shared_ptr<supervisor::Supervisor> supervisor, std::string minor) {
    if (!supervisor) co_return;
    const auto plain = fmt::format("php:{}", minor);
    const auto debug = fmt::format("{}:debug", plain);
    // A snapshot in key order: servers that start meanwhile are not this swap's business.
    for (const auto& [key, status] : supervisor->process_names()) {
        const auto base = base_process_key(key);
        if (base == plain || base == debug) co_await supervisor::stop_named_process(supervisor, key);
    }
}

} // namespace wyvel::runtimes::php
