#pragma once
// The query and body records of the monitor's routes that no other subsystem shares.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::monitor {

struct TraceListQuery {
    std::optional<std::string> site;
    std::optional<std::string> source;
    std::optional<std::int64_t> from_ms;
    std::optional<std::int64_t> to_ms;
    std::optional<std::string> route;
    std::optional<std::uint16_t> status_at_least;
    std::optional<bool> shared;
    std::optional<double> slower_than_ms;
    std::optional<std::string> kind;
    std::optional<std::uint64_t> before;
    std::optional<std::uint64_t> limit;
    std::optional<std::string> masked;
};
BOOST_DESCRIBE_STRUCT(TraceListQuery, (),
                      (site, source, from_ms, to_ms, route, status_at_least, shared, slower_than_ms, kind, before,
                       limit, masked))

struct MonitorSettingsBody {
    std::uint32_t keep_days = 0;
    std::uint32_t max_mb = 0;
};
BOOST_DESCRIBE_STRUCT(MonitorSettingsBody, (), (keep_days, max_mb))

} // namespace wyvel::monitor

template <>
struct wyvel::codec::Options<wyvel::monitor::MonitorSettingsBody> {
    static constexpr FieldOption fields[] = {
        {.member = "keep_days", .required = true},
        {.member = "max_mb", .required = true},
    };
};
