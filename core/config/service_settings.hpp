#pragma once
// The services and ports sections of config.toml.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::config {

struct Ports {
    std::uint16_t http = 80;
    std::uint16_t https = 443;
    std::uint16_t dns = 53;

    bool operator==(const Ports&) const = default;
};
BOOST_DESCRIBE_STRUCT(Ports, (), (http, https, dns))

// One added service. Unset is a state of its own, apart from "", false and 0; what it means at
// run time is the services feature's business.
struct ServiceSettings {
    std::optional<std::string> kind;
    std::optional<std::string> version;
    std::optional<bool> enabled;
    std::optional<std::uint16_t> port;
    std::vector<std::string> extensions;

    bool operator==(const ServiceSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(ServiceSettings, (), (kind, version, enabled, port, extensions))

} // namespace wyvel::config

namespace wyvel::codec {

template <>
struct Options<config::ServiceSettings> {
    static constexpr FieldOption fields[] = {
        {.member = "kind", .omit_default = true},
        {.member = "version", .omit_default = true},
        {.member = "enabled", .omit_default = true},
        {.member = "port", .omit_default = true},
        {.member = "extensions", .omit_default = true},
    };
};

} // namespace wyvel::codec
