#pragma once
// The PHP limits and Xdebug sections of config.toml, and the rules a change through the API must
// pass. Reading the file applies none of those rules: a hand-edited value is taken as written.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::config {

struct PhpSettings {
    std::string memory_limit = "512M";
    std::string upload_max = "100M";
    std::uint32_t max_execution_time = 120;  // seconds

    bool operator==(const PhpSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(PhpSettings, (), (memory_limit, upload_max, max_execution_time))

struct XdebugSettings {
    std::vector<std::string> versions;  // PHP versions with Xdebug on
    std::vector<std::string> modes = {"debug", "develop"};
    std::uint16_t port = 9003;
    bool cli = true;

    bool operator==(const XdebugSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(XdebugSettings, (), (versions, modes, port, cli))

inline PhpSettings default_php_settings() { return {}; }
inline XdebugSettings default_xdebug_settings() { return {}; }

// A PHP size: after trimming, "-1", or digits followed by at most one of K, M and G in either case.
bool is_php_size(std::string_view text);

// The first rule the record breaks, as the sentence the user sees; none when it passes.
std::optional<std::string> check_php_settings(const PhpSettings& settings);
std::optional<std::string> check_xdebug_settings(const XdebugSettings& settings);

} // namespace wyvel::config
