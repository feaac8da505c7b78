#pragma once
// The request records of the database routes. In the query records every member may be left
// out, and a key with nothing after its "=" is an empty text, not a missing one.

#include "core/codec/record_options.hpp"

#include <optional>
#include <string>

namespace wyvel::api {

// GET /v1/databases
struct DatabasesQuery {
    std::optional<std::string> service;
};
BOOST_DESCRIBE_STRUCT(DatabasesQuery, (), (service))

// Where a database is or is to be made: the body of POST /v1/databases and the query of
// GET /v1/databases/url. What is left out is chosen from the site's settings.
struct DatabaseTarget {
    std::optional<std::string> service;
    std::optional<std::string> name;
    std::optional<std::string> site;
};
BOOST_DESCRIBE_STRUCT(DatabaseTarget, (), (service, name, site))
using DatabaseUrlQuery = DatabaseTarget;

// POST /v1/databases/drop
struct DropDatabase {
    std::string service;
    std::string name;
};
BOOST_DESCRIBE_STRUCT(DropDatabase, (), (service, name))

// GET /v1/services/{id}/client
struct ClientQuery {
    std::optional<std::string> database;
};
BOOST_DESCRIBE_STRUCT(ClientQuery, (), (database))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::DropDatabase> {
    static constexpr FieldOption fields[] = {{.member = "service", .required = true},
                                            {.member = "name", .required = true}};
};

} // namespace wyvel::codec
