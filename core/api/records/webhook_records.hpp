#pragma once
// A webhook's definition (its entry in the settings file and the API's record of it), the view of
// a webhook with its live state that the state record lists, and the summary of one delivery. The signing secret is in neither:
// the view only says whether there is one and shows its last characters.

#include "core/codec/record_options.hpp"
#include "core/config/webhook_settings.hpp"

#include <boost/describe.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::api::webhooks {

// The definition is the settings file's record, read with the file.
using config::AddressMode;
using config::Destination;
using config::GenericHmac;
using config::HmacAlgorithm;
using config::HmacEncoding;
using config::Provider;
using config::Reply;
using config::WebhookSettings;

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

// The result of checking a delivery's signature; members after `scheme` only as far as the check got.
struct SignatureCheck {
    SignatureVerdict verdict = SignatureVerdict::not_checked;
    std::string scheme;
    std::optional<std::string> header;
    std::optional<std::string> received;
    std::optional<std::string> expected;
    std::optional<std::int64_t> timestamp;
    std::optional<std::int64_t> age_secs;
    std::optional<std::uint32_t> tolerance_secs;
    std::optional<std::string> reason;
    std::optional<std::string> hint;
    bool operator==(const SignatureCheck&) const = default;
};
BOOST_DESCRIBE_STRUCT(SignatureCheck, (),
                      (verdict, scheme, header, received, expected, timestamp, age_secs, tolerance_secs, reason, hint))

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// A body as the delivery records show it: its first MiB as text when that is valid UTF-8.
struct CapturedBody {
    std::uint64_t size = 0;
    std::optional<std::string> text;
    bool truncated = false;
    bool operator==(const CapturedBody&) const = default;
};
BOOST_DESCRIBE_STRUCT(CapturedBody, (), (size, text, truncated))

// What went back to the sender; `from` is "wyvel" or the target whose answer was passed back.
struct Answer {
    std::uint16_t status = 0;
    std::string body;
    std::string from;
    bool operator==(const Answer&) const = default;
};
BOOST_DESCRIBE_STRUCT(Answer, (), (status, body, from))

// One destination's answer to a forwarded delivery: a status, or an error when it couldn't be reached.
struct DestinationReply {
    std::string site;
    std::string target;
    std::optional<std::uint16_t> status;
    double duration_ms = 0;
    HeaderPairs headers;
    CapturedBody body;
    std::optional<std::string> error;
    bool answered = false;
    bool operator==(const DestinationReply&) const = default;
};
BOOST_DESCRIBE_STRUCT(DestinationReply, (), (site, target, status, duration_ms, headers, body, error, answered))

struct WebhookDelivery {
    std::uint64_t id = 0;
    std::string webhook;
    std::uint64_t received_at_ms = 0;
    DeliverySource source = DeliverySource::provider;
    std::string method;
    std::string uri;
    std::string client_ip;
    std::string via;
    std::optional<std::string> event;
    std::optional<std::string> event_id;
    std::uint32_t attempt = 1;
    std::optional<std::uint64_t> resent_from;
    HeaderPairs headers;
    CapturedBody body;
    SignatureCheck signature;
    DeliveryOutcome outcome = DeliveryOutcome::forwarded;
    std::optional<Answer> answer;
    std::vector<DestinationReply> replies;
    double duration_ms = 0;
    bool operator==(const WebhookDelivery&) const = default;
};
BOOST_DESCRIBE_STRUCT(WebhookDelivery, (),
                      (id, webhook, received_at_ms, source, method, uri, client_ip, via, event, event_id, attempt,
                       resent_from, headers, body, signature, outcome, answer, replies, duration_ms))

// One delivery as lists and the live event show it; `status` stands for the delivery.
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
        {.member = "event", .omit_default = true}, {.member = "event_id", .omit_default = true},
        {.member = "status", .omit_default = true},
    };
};

template <>
struct Options<api::webhooks::SignatureCheck> {
    static constexpr FieldOption fields[] = {
        {.member = "verdict", .required = true},         {.member = "scheme", .required = true},
        {.member = "header", .omit_default = true},      {.member = "received", .omit_default = true},
        {.member = "expected", .omit_default = true},    {.member = "timestamp", .omit_default = true},
        {.member = "age_secs", .omit_default = true},    {.member = "tolerance_secs", .omit_default = true},
        {.member = "reason", .omit_default = true},      {.member = "hint", .omit_default = true},
    };
};
template <>
struct Options<api::webhooks::CapturedBody> {
    static constexpr FieldOption fields[] = {
        {.member = "size", .required = true},
        {.member = "text", .omit_default = true},
        {.member = "truncated", .required = true},
    };
};
template <>
struct Options<api::webhooks::Answer> {
    static constexpr FieldOption fields[] = {
        {.member = "status", .required = true}, {.member = "body", .required = true}, {.member = "from", .required = true}};
};
template <>
struct Options<api::webhooks::DestinationReply> {
    static constexpr FieldOption fields[] = {
        {.member = "site", .required = true},     {.member = "target", .required = true},
        {.member = "status", .omit_default = true}, {.member = "duration_ms", .required = true},
        {.member = "headers", .required = true},  {.member = "body", .required = true},
        {.member = "error", .omit_default = true}, {.member = "answered", .required = true},
    };
};
template <>
struct Options<api::webhooks::WebhookDelivery> {
    static constexpr FieldOption fields[] = {
        {.member = "event", .omit_default = true},
        {.member = "event_id", .omit_default = true},
        {.member = "resent_from", .omit_default = true},
        {.member = "answer", .omit_default = true},
    };
};

} // namespace wyvel::codec
