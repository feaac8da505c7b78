#pragma once
// The request records of a webhook's deliveries and its test sends, read by the body or query
// reader before their handlers run. Members not marked required take the initial values below
// when absent; optional members may be absent, null or left off the end of the array form.

#include "core/api/records/webhook_records.hpp"
#include "core/codec/record_options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::api {

struct DeliveriesQuery {
    std::optional<std::uint64_t> limit;
};
BOOST_DESCRIBE_STRUCT(DeliveriesQuery, (), (limit))

// How a test event is signed.
enum class SignatureMode { valid, wrong_secret, expired, unsigned_ };
BOOST_DESCRIBE_ENUM(SignatureMode, valid, wrong_secret, expired, unsigned_)

// Which way a test event is delivered.
enum class SendRoute { webhook, sites };
BOOST_DESCRIBE_ENUM(SendRoute, webhook, sites)

// A test event for a webhook; headers are name and value pairs in order, names may repeat.
struct SendEventRequest {
    std::string body;
    std::optional<std::vector<std::pair<std::string, std::string>>> headers;
    std::optional<std::string> event;
    SignatureMode sign = SignatureMode::valid;
    SendRoute route = SendRoute::webhook;
    std::optional<std::uint64_t> resent_from;  // the delivery this event sends again
};
BOOST_DESCRIBE_STRUCT(SendEventRequest, (), (body, headers, event, sign, route, resent_from))

// POST /v1/webhooks and /v1/webhooks/{id}: a definition with, beside its members, the signing
// secret (absent or null: unchanged; blank: removed).
struct WebhookInput {
    webhooks::WebhookSettings settings;
    std::optional<std::string> secret;
};
BOOST_DESCRIBE_STRUCT(WebhookInput, (), (settings, secret))

// POST /v1/webhooks/retention.
struct RetentionBody {
    std::uint32_t days = 0;
};
BOOST_DESCRIBE_STRUCT(RetentionBody, (), (days))

} // namespace wyvel::api

namespace wyvel::codec {

template <>
struct Options<api::WebhookInput> {
    static constexpr FieldOption fields[] = {{.member = "settings", .flatten = true}};
};
template <>
struct Options<api::RetentionBody> {
    static constexpr FieldOption fields[] = {{.member = "days", .required = true}};
};

template <>
struct Options<api::SendEventRequest> {
    static constexpr FieldOption fields[] = {
        {.member = "body", .required = true},
        {.member = "headers", .left_off = true},
        {.member = "event", .left_off = true},
        {.member = "resent_from", .left_off = true},
    };
};

} // namespace wyvel::codec
