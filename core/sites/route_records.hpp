#pragma once
// The route list of a Laravel or Symfony site as the daemon answers it, Symfony's JSON route map,
// and the version segment of an API route's path.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::sites {

// Absent members are written as null, never left out.
struct Route {
    std::vector<std::string> methods;
    std::string uri;
    std::optional<std::string> name;
    std::optional<std::string> action;
    std::vector<std::string> middleware;
    std::optional<std::string> domain;

    bool operator==(const Route&) const = default;
};
BOOST_DESCRIBE_STRUCT(Route, (), (methods, uri, name, action, middleware, domain))

struct RouteList {
    std::string framework;
    std::string command;
    std::vector<Route> routes;

    bool operator==(const RouteList&) const = default;
};
BOOST_DESCRIBE_STRUCT(RouteList, (), (framework, command, routes))

// One route of Symfony's map; the controller is the `_controller` entry of `defaults`.
struct SymfonyRoute {
    std::string path;
    std::string host;
    std::string method;
    std::map<std::string, nlohmann::json> defaults;

    bool operator==(const SymfonyRoute&) const = default;
};
BOOST_DESCRIBE_STRUCT(SymfonyRoute, (), (path, host, method, defaults))

// The routes of Symfony's JSON route map in document order, a repeated name twice; none when the
// text is not one object of routes.
std::optional<std::vector<std::pair<std::string, SymfonyRoute>>> read_symfony_routes(std::string_view text);

// A "v" and digits, nothing else.
bool is_version_segment(std::string_view segment);

// Whether the path's second segment is a version segment after a first one "api" (/api/v2/users).
bool has_api_version_segment(std::string_view path);

} // namespace wyvel::sites

namespace wyvel::codec {

template <>
struct Options<sites::SymfonyRoute> {
    static constexpr FieldOption fields[] = {{.member = "path", .required = true}};
};

} // namespace wyvel::codec
