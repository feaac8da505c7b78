#pragma once
// A port the daemon cannot take and what holds it, as the state and service records show it.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::ports {

// What holds a port. `wyvel`: a process of an earlier run of this system that may be stopped;
// `own`: this daemon itself.
struct PortHolder {
    std::uint32_t pid = 0;
    std::string name;
    bool wyvel = false;
    bool own = false;

    bool operator==(const PortHolder&) const = default;
};
BOOST_DESCRIBE_STRUCT(PortHolder, (), (pid, name, wyvel, own))

// A port a service or listener of the daemon cannot take, as the state and service records show it.
struct PortProblem {
    std::uint16_t port = 0;
    std::optional<PortHolder> holder;
    std::string message;
    std::optional<std::uint32_t> retry_in_secs;  // port_retry_secs when the daemon retries by itself

    bool operator==(const PortProblem&) const = default;
};
BOOST_DESCRIBE_STRUCT(PortProblem, (), (port, holder, message, retry_in_secs))

} // namespace wyvel::ports

namespace wyvel::api {

// The DNS server's port once set-up freed port 53 (`moved`: just now), or once Remove gave it back.
struct DnsPortAnswer {
    std::uint16_t port = 0;
    bool moved = false;
};
BOOST_DESCRIBE_STRUCT(DnsPortAnswer, (), (port, moved))

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::ports::PortHolder> {
    static constexpr FieldOption fields[] = {
        {.member = "pid", .required = true},
        {.member = "name", .required = true},
        {.member = "wyvel", .required = true},
    };
};
template <>
struct wyvel::codec::Options<wyvel::ports::PortProblem> {
    static constexpr FieldOption fields[] = {{.member = "port", .required = true},
                                             {.member = "message", .required = true},
                                             {.member = "retry_in_secs", .omit_default = true}};
};
