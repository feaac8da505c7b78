#pragma once
// The request records of the task board's order, move, claim and lists, and of marking and
// clearing notifications. Each is read by the body or query reader before its handler runs;
// optional members may be absent, null or left off the end of the array form. The notification
// settings body is the settings record itself (config::NotificationSettings).

#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api {

// Task ids in their new order.
struct TaskOrderBody {
    std::vector<std::string> ids;
};
BOOST_DESCRIBE_STRUCT(TaskOrderBody, (), (ids))

// `to` names the list the tasks move to, as the task routes name a list in their path.
struct TaskMoveBody {
    std::vector<std::string> ids;
    std::string to;
};
BOOST_DESCRIBE_STRUCT(TaskMoveBody, (), (ids, to))

// Without `seconds` the route's default claim length applies.
struct ClaimBody {
    std::string by;
    std::optional<std::uint64_t> seconds;
};
BOOST_DESCRIBE_STRUCT(ClaimBody, (), (by, seconds))

// `archived` is any text; the lists include archived tasks only for "true" and "1".
struct TasksQuery {
    std::optional<std::string> archived;
};
BOOST_DESCRIBE_STRUCT(TasksQuery, (), (archived))

struct ReadBody {
    std::optional<std::vector<std::string>> ids;
    std::optional<std::string> site;
};
BOOST_DESCRIBE_STRUCT(ReadBody, (), (ids, site))

struct ClearBody {
    std::optional<std::string> site;
};
BOOST_DESCRIBE_STRUCT(ClearBody, (), (site))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::TaskOrderBody> {
    static constexpr FieldOption fields[] = {{.member = "ids", .required = true}};
};
template <>
struct Options<api::TaskMoveBody> {
    static constexpr FieldOption fields[] = {{.member = "ids", .required = true}};
};
template <>
struct Options<api::ClaimBody> {
    static constexpr FieldOption fields[] = {{.member = "by", .required = true}, {.member = "seconds", .left_off = true}};
};
template <>
struct Options<api::ReadBody> {
    static constexpr FieldOption fields[] = {{.member = "ids", .left_off = true}, {.member = "site", .left_off = true}};
};
template <>
struct Options<api::ClearBody> {
    static constexpr FieldOption fields[] = {{.member = "site", .left_off = true}};
};

} // namespace wyvel::codec
