#pragma once
// Proof that a freshly unpacked PHP build runs on this computer before it replaces anything: its
// `php -n -v` has to print its version. The complaint of a build linked against a newer Visual C++
// runtime gets its own sentence, as the supervisor words it for a server that died of it.

#include "core/downloads/install_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::runtimes::php {

// The sentence for output that holds the runtime complaint; none otherwise.
std::optional<std::string> vcruntime_check(std::optional<std::string_view> label, std::string_view output);

// Fails with an Unavailable sentence when the program can't start, doesn't end within `limit`
// (it is then killed), can't load its libraries, or prints no "PHP x.y" line.
boost::asio::awaitable<downloads::InstallResult<void>> check_php_starts(
    std::filesystem::path php, std::string minor, std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace wyvel::runtimes::php
