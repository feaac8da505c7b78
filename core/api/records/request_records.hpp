#pragma once
// One exchange the proxy handed to a site, as the monitor lists it and the live events carry it.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <string>

namespace wyvel::api {

// Whether the request reached the site directly or through a share tunnel.
enum class Via { local, tunnel };
BOOST_DESCRIBE_ENUM(Via, local, tunnel)

struct RequestSummary {
    std::uint64_t id = 0;
    std::string site;
    std::uint64_t started_at_ms = 0;
    std::string method;
    std::string uri;
    std::uint16_t status = 0;
    double duration_ms = 0;
    Via via = Via::local;
    std::string kind;  // a free-text class: "document", "script", "fetch", ...

    bool operator==(const RequestSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(RequestSummary, (),
                      (id, site, started_at_ms, method, uri, status, duration_ms, via, kind))

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::RequestSummary> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},          {.member = "site", .required = true},
        {.member = "started_at_ms", .required = true}, {.member = "method", .required = true},
        {.member = "uri", .required = true},         {.member = "status", .required = true},
        {.member = "duration_ms", .required = true}, {.member = "via", .required = true},
        {.member = "kind", .required = true},
    };
};
