#pragma once
// The answers of the sharing routes that aren't the state record: the domains a tunnel provider
// token can see, and this computer's public address. (The request record, TokenBody, stands with
// the project records.)

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <string>

namespace wyvel::api {

// One zone (domain) the provider's token can see.
struct CloudflareZone {
    std::string id;
    std::string name;
    std::string account_id;

    bool operator==(const CloudflareZone&) const = default;
};
BOOST_DESCRIBE_STRUCT(CloudflareZone, (), (id, name, account_id))

// GET /v1/sharing/my-ip.
struct PublicAddress {
    std::string ip;

    bool operator==(const PublicAddress&) const = default;
};
BOOST_DESCRIBE_STRUCT(PublicAddress, (), (ip))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::CloudflareZone> {
    static constexpr FieldOption fields[] = {{.member = "id", .required = true},
                                             {.member = "name", .required = true},
                                             {.member = "account_id", .required = true}};
};
template <>
struct Options<api::PublicAddress> {
    static constexpr FieldOption fields[] = {{.member = "ip", .required = true}};
};

} // namespace wyvel::codec
