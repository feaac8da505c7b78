#pragma once
// A webhook's definition, its entry in the settings file: read with the file, so a definition
// that doesn't read makes the file unreadable as any other wrong value does.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::config {

// "random": a quick tunnel's address; "domain": the user's domain under the webhook's name.
enum class AddressMode { random, domain };
BOOST_DESCRIBE_ENUM(AddressMode, random, domain)

enum class Provider { stripe, github, shopify, slack, standard, paddle, lemon_squeezy, generic, none };
BOOST_DESCRIBE_ENUM(Provider, stripe, github, shopify, slack, standard, paddle, lemon_squeezy, generic, none)

enum class HmacAlgorithm { sha256, sha512, sha1 };
BOOST_DESCRIBE_ENUM(HmacAlgorithm, sha256, sha512, sha1)

enum class HmacEncoding { hex, base64 };
BOOST_DESCRIBE_ENUM(HmacEncoding, hex, base64)

// The signature scheme of the "generic" provider.
struct GenericHmac {
    std::string header = "X-Signature";
    HmacAlgorithm algorithm = HmacAlgorithm::sha256;
    HmacEncoding encoding = HmacEncoding::hex;
    std::string prefix;  // stands before the encoded signature
    bool operator==(const GenericHmac&) const = default;
};
BOOST_DESCRIBE_STRUCT(GenericHmac, (), (header, algorithm, encoding, prefix))

// A site that deliveries are forwarded to; the delivery's own path and query join `path`.
struct Destination {
    std::string site;
    std::string path;
    bool operator==(const Destination&) const = default;
};
BOOST_DESCRIBE_STRUCT(Destination, (), (site, path))

// A canned answer for the sender.
struct Reply {
    std::uint16_t status = 200;
    std::string body;
    std::uint32_t delay_secs = 0;
    bool operator==(const Reply&) const = default;
};
BOOST_DESCRIBE_STRUCT(Reply, (), (status, body, delay_secs))

struct WebhookSettings {
    std::optional<std::string> name;
    AddressMode address = AddressMode::random;
    Provider provider = Provider::none;
    GenericHmac generic;
    std::uint32_t tolerance_secs = 300;  // how far a signed timestamp may lie from now
    std::vector<Destination> destinations;
    std::optional<Reply> reply;
    bool reject_invalid = false;
    bool hold = false;
    bool running = false;  // started again at the daemon's start
    bool operator==(const WebhookSettings&) const = default;
};
BOOST_DESCRIBE_STRUCT(WebhookSettings, (),
                      (name, address, provider, generic, tolerance_secs, destinations, reply, reject_invalid, hold,
                       running))

} // namespace wyvel::config

namespace wyvel::codec {

// The settings file may name the hash by its place in the list.
template <>
struct Options<config::HmacAlgorithm> {
    static constexpr bool by_position = true;
};
template <>
struct Options<config::Destination> {
    static constexpr FieldOption fields[] = {{.member = "site", .required = true}, {.member = "path", .required = true}};
};
template <>
struct Options<config::WebhookSettings> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .omit_default = true},
        {.member = "reply", .omit_default = true},
    };
};

} // namespace wyvel::codec
