#pragma once
// A webhook's definition (its entry in the settings file and the API's record of it), the view of
// a webhook with its live state that the state record lists, and the summary of one delivery. The signing secret is in neither:
// the view only says whether there is one and shows its last characters.

#include "core/codec/record_options.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::api::webhooks {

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

struct WebhookView {
    std::string id;
    WebhookSettings settings;
    std::string state;  // "stopped", else the daemon's word for its live state
    std::optional<std::string> url;
    std::optional<std::string> error;
    bool has_secret = false;
    std::optional<std::string> secret_hint;  // the secret's last four characters
    codec::Usize deliveries = 0;
    codec::Usize held = 0;
    bool operator==(const WebhookView&) const = default;
};
BOOST_DESCRIBE_STRUCT(WebhookView, (), (id, settings, state, url, error, has_secret, secret_hint, deliveries, held))

enum class DeliverySource { provider, wyvel, resend };
BOOST_DESCRIBE_ENUM(DeliverySource, provider, wyvel, resend)

enum class SignatureVerdict { verified, failed, not_checked };
BOOST_DESCRIBE_ENUM(SignatureVerdict, verified, failed, not_checked)

enum class DeliveryOutcome { forwarded, held, rejected, caught };
BOOST_DESCRIBE_ENUM(DeliveryOutcome, forwarded, held, rejected, caught)

// One delivery as the live event announces it; `status` is the destination's answer.
struct DeliverySummary {
    std::uint64_t id = 0;
    std::string webhook;
    std::uint64_t received_at_ms = 0;
    DeliverySource source = DeliverySource::provider;
    std::optional<std::string> event;
    std::optional<std::string> event_id;
    std::uint32_t attempt = 0;
    SignatureVerdict verdict = SignatureVerdict::not_checked;
    DeliveryOutcome outcome = DeliveryOutcome::forwarded;
    std::optional<std::uint16_t> status;
    double duration_ms = 0;
    bool operator==(const DeliverySummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(DeliverySummary, (),
                      (id, webhook, received_at_ms, source, event, event_id, attempt, verdict, outcome, status,
                       duration_ms))

} // namespace wyvel::api::webhooks

namespace wyvel::codec {

template <>
struct Options<api::webhooks::Destination> {
    static constexpr FieldOption fields[] = {{.member = "site", .required = true}, {.member = "path", .required = true}};
};
template <>
struct Options<api::webhooks::WebhookSettings> {
    static constexpr FieldOption fields[] = {
        {.member = "name", .omit_default = true},
        {.member = "reply", .omit_default = true},
    };
};
template <>
struct Options<api::webhooks::WebhookView> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},
        {.member = "settings", .flatten = true},
        {.member = "state", .required = true},
        {.member = "url", .omit_default = true},
        {.member = "error", .omit_default = true},
        {.member = "has_secret", .required = true},
        {.member = "secret_hint", .omit_default = true},
        {.member = "deliveries", .required = true},
        {.member = "held", .required = true},
    };
};

template <>
struct Options<api::webhooks::DeliverySummary> {
    static constexpr FieldOption fields[] = {
        {.member = "id", .required = true},      {.member = "webhook", .required = true},
        {.member = "received_at_ms", .required = true}, {.member = "source", .required = true},
        {.member = "attempt", .required = true}, {.member = "verdict", .required = true},
        {.member = "outcome", .required = true}, {.member = "duration_ms", .required = true},
    };
};

} // namespace wyvel::codec
