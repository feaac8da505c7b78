#pragma once
// The PHP servers the daemon runs from one line's folder, found by their supervisor keys, so a
// new build can take the folder's place with none of them running from it.

#include "core/supervisor/supervisor.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace wyvel::runtimes::php {

// The key without its instance number: "php:8.3#2:debug" is "php:8.3:debug".
std::string base_process_key(std::string_view key);

// Stops "php:<minor>" and "php:<minor>:debug" with every numbered instance, one after the other,
// each under its key's lock. Never fails: the supervisor reports its own stops.
boost::asio::awaitable<void> stop_php_servers(std::shared_ptr<supervisor::Supervisor> supervisor, std::string minor);

} // namespace wyvel::runtimes::php
