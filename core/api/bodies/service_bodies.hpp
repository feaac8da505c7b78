#pragma once
// The request records of the service and mail routes: each is read by the body or query reader
// before its handler runs. Optional members read absent and null alike as none.

#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace wyvel::api {

// POST /v1/services: the kind to add; the version and the port are chosen when absent.
struct AddServiceBody {
    std::string kind;
    std::optional<std::string> version;
    std::optional<std::uint16_t> port;
};
BOOST_DESCRIBE_STRUCT(AddServiceBody, (), (kind, version, port))

// The query of DELETE /v1/services/{id}.
struct DeleteServiceQuery {
    bool delete_data = false;
};
BOOST_DESCRIBE_STRUCT(DeleteServiceQuery, (), (delete_data))

// The query of GET /v1/mail: the list query of the list routes, of which mail reads the limit.
struct MailQuery {
    std::uint64_t limit = 100;
    std::optional<std::string> site;
    std::optional<std::string> source;
};
BOOST_DESCRIBE_STRUCT(MailQuery, (), (limit, site, source))

} // namespace wyvel::api

template <>
struct wyvel::codec::Options<wyvel::api::AddServiceBody> {
    static constexpr FieldOption fields[] = {
        {.member = "kind", .required = true},
        {.member = "version", .left_off = true},
        {.member = "port", .left_off = true},
    };
};
