#pragma once
// Webhook signatures as each provider writes them: checking a delivery against the webhook's
// scheme and secret, signing a delivery the way the provider would, the headers that go with
// it, and reading a delivery's event name and id. Everything here is pure and thread-safe.

#include "core/api/bodies/webhook_bodies.hpp"
#include "core/api/records/webhook_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::webhooks {

using api::SignatureMode;
using api::webhooks::GenericHmac;
using api::webhooks::HeaderPairs;
using api::webhooks::HmacAlgorithm;
using api::webhooks::HmacEncoding;
using api::webhooks::Provider;
using api::webhooks::SignatureCheck;
using api::webhooks::SignatureVerdict;

// The secret prefix Standard Webhooks gives its endpoint secrets.
inline constexpr std::string_view standard_secret_prefix = "whsec_";

struct SignatureScheme {
    std::string description;  // shown to the user as the check's `scheme`
    std::string header;       // empty for provider none
    HmacAlgorithm algorithm = HmacAlgorithm::sha256;
};

struct SignedRequest {
    HeaderPairs headers;  // as received, repeats kept
    std::string_view body;
    std::int64_t now_secs = 0;  // the moment a signed timestamp is aged against
};

SignatureScheme signature_scheme(Provider provider, const GenericHmac& generic);
// The HMAC key: the trimmed secret's bytes; for Standard Webhooks its Base64 after the prefix.
std::string signing_key(Provider provider, std::string_view secret);
// The tag as the provider's header carries it ("sha256=" and hex for GitHub, and so on).
std::string expected_signature_text(Provider provider, const GenericHmac& generic, std::string_view tag);
// "45 s", "5 min", "2 h", "3 days"; the sign is dropped.
std::string short_duration_text(std::int64_t seconds);

// Never fails: every problem is a verdict with a reason and a hint.
SignatureCheck verify_signature(Provider provider, const GenericHmac& generic, std::optional<std::string_view> secret,
                                std::uint32_t tolerance_secs, const SignedRequest& request);

// The headers the provider would add to sign `body` at `timestamp` (Unix seconds) with message id
// `id`. An empty secret signs with an empty key; provider none adds nothing.
HeaderPairs sign_delivery(Provider provider, const GenericHmac& generic, std::string_view secret,
                          std::string_view body, std::int64_t timestamp, std::string_view id);
// `valid` and `expired` (600 s earlier) sign only with a secret; `wrongSecret` signs with a made-up
// key; `unsigned` adds nothing.
HeaderPairs sign_by_mode(Provider provider, const GenericHmac& generic, std::optional<std::string_view> secret,
                         std::string_view body, SignatureMode mode, std::int64_t timestamp, std::string_view id);

// The headers that carry the provider's signature, to drop before signing again.
std::vector<std::string> provider_header_names(Provider provider, const GenericHmac& generic);
// Without Host and Content-Length, and without `names` when `drop_named` is set; ASCII case ignored.
HeaderPairs filter_sent_headers(const HeaderPairs& headers, bool drop_named, const std::vector<std::string>& names);
// The other headers the provider's real deliveries carry for `event`.
HeaderPairs provider_event_headers(Provider provider, std::string_view event, std::string_view id);
// Without every pair named like one of `names` (ASCII letters compared without case).
HeaderPairs remove_pairs_named(const HeaderPairs& pairs, const std::vector<std::string>& names);

struct EventNameAndId {
    std::optional<std::string> event;
    std::optional<std::string> id;
};
// Where the provider puts the event's type and id: headers, body members or both.
EventNameAndId event_name_and_id(Provider provider, const HeaderPairs& headers, std::string_view body);

// Helpers the other webhook code shares.
bool ascii_iequals(std::string_view a, std::string_view b);
// The first header named `name` (ASCII case ignored), trimmed.
std::optional<std::string_view> header_value(const HeaderPairs& headers, std::string_view name);

} // namespace wyvel::webhooks
