#pragma once
// The sharing section of config.toml. Its secret values (tokens, the share password) live in the
// secrets folder, never here.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::config {

// The user's connected domain. `pattern` holds "{site}"; the file is taken as written, only
// connecting a domain checks it.
struct NamedTunnel {
    std::string account_id;
    std::string zone_id;
    std::string zone;
    std::string tunnel_id;
    std::string tunnel_name;
    std::string pattern;

    bool operator==(const NamedTunnel&) const = default;
};
BOOST_DESCRIBE_STRUCT(NamedTunnel, (), (account_id, zone_id, zone, tunnel_id, tunnel_name, pattern))

struct SharingSettings {
    bool use_domain = false;
    std::optional<NamedTunnel> domain;
    bool protected_ = false;  // a visitor must give the share password
    std::vector<std::string> allowed_ips;
    bool restrict_ips = false;
    std::optional<std::uint32_t> expire_minutes;
    bool allow_indexing = false;

    bool operator==(const SharingSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(SharingSettings, (),
                      (use_domain, domain, protected_, allowed_ips, restrict_ips, expire_minutes, allow_indexing))

} // namespace wyvel::config

namespace wyvel::codec {

template <>
struct Options<config::NamedTunnel> {
    static constexpr FieldOption fields[] = {
        {.member = "account_id", .required = true}, {.member = "zone_id", .required = true},
        {.member = "zone", .required = true},       {.member = "tunnel_id", .required = true},
        {.member = "tunnel_name", .required = true}, {.member = "pattern", .required = true},
    };
};

template <>
struct Options<config::SharingSettings> {
    static constexpr FieldOption fields[] = {
        {.member = "domain", .omit_default = true},
        {.member = "expire_minutes", .omit_default = true},
    };
};

} // namespace wyvel::codec
