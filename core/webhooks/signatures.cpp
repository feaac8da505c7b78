/*
 * Signs webhook deliveries with HMAC and checks the signatures of received ones, using each
 * provider's own header, prefix and encoding. To verify, signature_scheme gives the header and
 * algorithm, parse_received decodes the offered tags and rebuilds the text before the body, and
 * hmac runs over that text plus the raw body. To sign, signing_prefix builds the same text and the
 * tag is written in the provider's form, so a change on one side needs the same change on the
 * other. Both sides get their key from signing_key. The remaining functions pick, drop or build
 * headers and read the event name and id. No state is kept between calls.
 */
#include "core/webhooks/signatures.hpp"

#include "core/base/text/base64.hpp"
#include "core/base/text/decimal_text.hpp"
#include "core/base/hash.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/json_value.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <limits>

namespace wyvel::webhooks {
namespace {

std::string_view trim(std::string_view text) { return trim_unicode_space(text); }

// The definition check passes a header with blanks around it, and that is the name providers send.
std::string generic_header(const GenericHmac& generic) { return std::string(trim(generic.header)); }

// Accepts both letter cases. An odd length or a single non-hex character refuses the whole text,
// so a partial tag never comes out. Empty text decodes to an empty string, which verify_signature
// later turns down by its size.
std::optional<std::string> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = nibble(text[i]);
        const int low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Two digits make one byte: "4a" gives 4 * 16 + 10 = 74. The highest value is 15 * 16 + 15
        // = 255, so it always fits.
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

std::string hex_of(std::string_view bytes) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Text the strict decoder refuses becomes nullopt, so bad Base64 and bad hex are handled alike by
// the callers: the tag is left out of the candidates.
std::optional<std::string> base64_decode(std::string_view text) {
    auto decoded = base64_decode_strict(text);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

// Returns the raw tag bytes, not text: 20 for SHA-1, 32 for SHA-256, 64 for SHA-512. If OpenSSL
// fails the result is empty, and verify_signature relies on that to refuse a match.
std::string hmac(HmacAlgorithm algorithm, std::string_view key, std::string_view data) {
    const char* digest = algorithm == HmacAlgorithm::sha512 ? "SHA512" : algorithm == HmacAlgorithm::sha1 ? "SHA1" : "SHA256";
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    std::size_t length = 0;
    // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
    static const unsigned char no_key = 0;
    const auto* key_bytes = key.empty() ? &no_key : reinterpret_cast<const unsigned char*>(key.data());
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, key_bytes, key.size(),
                   reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), out.size(), &length))
        return {};
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// These are the providers whose signed text contains a timestamp, so only they get a tolerance and
// an age check. The list has to agree with the cases in parse_received and signing_prefix that put
// a timestamp in the prefix.
bool signs_timestamp(Provider provider) {
    return provider == Provider::stripe || provider == Provider::slack || provider == Provider::standard ||
           provider == Provider::paddle;
}

std::string_view display_name(Provider provider) {
    switch (provider) {
    case Provider::stripe: return "Stripe";
    case Provider::github: return "GitHub";
    case Provider::shopify: return "Shopify";
    case Provider::slack: return "Slack";
    case Provider::standard: return "Standard Webhooks";
    case Provider::paddle: return "Paddle";
    case Provider::lemon_squeezy: return "Lemon Squeezy";
    case Provider::generic: return "Generic HMAC";
    case Provider::none: return "";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new provider is not handled here.
    return "";
}

// The whole 64-bit range is allowed, negative numbers included, so arithmetic on the result can
// overflow; that is why the age goes through saturating_sub.
std::optional<std::int64_t> parse_timestamp(std::string_view text) {
    auto parsed = parse_signed_decimal(text, std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max());
    if (!parsed) return std::nullopt;
    return *parsed;
}

std::string decimal(std::int64_t value) { return fmt::format("{}", value); }

// What a received signature header says: the prefix of the signed text, the tags it offers and
// the signed timestamp; or that it isn't in the provider's form.
struct Parsed {
    // Goes directly before the body in the signed text. Empty for providers that sign the body
    // alone.
    std::string prefix;
    // Decoded bytes, ready to compare with the output of hmac. A tag that can't be decoded is left
    // out, so an empty list ends as a mismatch and not as a malformed header.
    std::vector<std::string> candidates;
    std::optional<std::int64_t> timestamp;
    // Set when the timestamp, or for Standard Webhooks the id, is missing or unreadable, because
    // the signed text can't be rebuilt without it. A bad tag alone doesn't set it.
    bool malformed = false;
};

// Stripe's "t=…,v1=…" and Paddle's "ts=…;h1=…".
Parsed parse_keyed(std::string_view received, char separator, std::string_view time_key, std::string_view tag_key,
                   std::string_view after_time) {
    Parsed parsed;
    bool have_time = false;
    std::optional<std::int64_t> timestamp;
    std::size_t start = 0;
    // Takes one item per pass and skips items with no '=' or with an unknown key. With ',' as the
    // separator, "t=1700000000,v0=ff,v1=ab12" gives the timestamp 1700000000 and one candidate of
    // two bytes, 0xab 0x12; the v0 item is ignored.
    while (start <= received.size()) {
        auto end = received.find(separator, start);
        if (end == std::string_view::npos) end = received.size();
        auto item = trim(received.substr(start, end - start));
        start = end + 1;
        const auto equals = item.find('=');
        if (equals != std::string_view::npos) {
            const auto key = item.substr(0, equals);
            const auto value = trim(item.substr(equals + 1));
            if (key == time_key) {
                have_time = true;
                // When the time key is repeated the last one counts. If that one can't be parsed
                // the header is malformed, even if an earlier one was good.
                timestamp = parse_timestamp(value);
            } else if (key == tag_key) {
                // The tag key may appear more than once, as when a sender signs with two secrets
                // during a rotation. Each tag that decodes is kept, and one match is enough.
                if (auto tag = hex_decode(value)) parsed.candidates.push_back(std::move(*tag));
            }
        }
        if (end == received.size()) break;
    }
    if (!have_time || !timestamp) {
        parsed.malformed = true;
        return parsed;
    }
    parsed.timestamp = timestamp;
    // Built from the parsed number and not from the received characters, so it has the same form
    // as the one signing_prefix makes. For Stripe, 1700000000 gives "1700000000.".
    parsed.prefix = decimal(*timestamp) + std::string(after_time);
    return parsed;
}

// Expects the value of the provider's signature header in received. The full header list is needed
// as well because Slack and Standard Webhooks send the timestamp, and the latter also the id, in
// separate headers.
Parsed parse_received(Provider provider, const GenericHmac& generic, std::string_view received,
                      const HeaderPairs& headers) {
    Parsed parsed;
    switch (provider) {
    case Provider::stripe: return parse_keyed(received, ',', "t", "v1", ".");
    case Provider::paddle: return parse_keyed(received, ';', "ts", "h1", ":");
    case Provider::github:
        // The 7 characters of "sha256=" are required and case-sensitive. Without them there is no
        // candidate, which verify_signature reports as a mismatch.
        if (received.size() >= 7 && received.starts_with("sha256="))
            if (auto tag = hex_decode(trim(received.substr(7)))) parsed.candidates.push_back(std::move(*tag));
        return parsed;
    case Provider::shopify:
        if (auto tag = base64_decode(received)) parsed.candidates.push_back(std::move(*tag));
        return parsed;
    case Provider::lemon_squeezy:
        if (auto tag = hex_decode(received)) parsed.candidates.push_back(std::move(*tag));
        return parsed;
    case Provider::slack: {
        auto stamp = header_value(headers, "X-Slack-Request-Timestamp");
        auto timestamp = stamp ? parse_timestamp(*stamp) : std::nullopt;
        // The timestamp is part of the signed text, so without it there is nothing to compare
        // against. With 1700000000 the prefix becomes "v0:1700000000:".
        if (!timestamp) {
            parsed.malformed = true;
            return parsed;
        }
        parsed.timestamp = timestamp;
        parsed.prefix = "v0:" + decimal(*timestamp) + ":";
        if (received.size() >= 3 && received.starts_with("v0="))
            if (auto tag = hex_decode(trim(received.substr(3)))) parsed.candidates.push_back(std::move(*tag));
        return parsed;
    }
    case Provider::standard: {
        // The id and the timestamp fall back to their svix- names independently of each other. The
        // fallback applies when the header is absent, not when its value is empty.
        auto id = header_value(headers, "webhook-id");
        if (!id) id = header_value(headers, "svix-id");
        auto stamp = header_value(headers, "webhook-timestamp");
        if (!stamp) stamp = header_value(headers, "svix-timestamp");
        auto timestamp = stamp ? parse_timestamp(*stamp) : std::nullopt;
        if (!id || !timestamp) {
            parsed.malformed = true;
            return parsed;
        }
        parsed.timestamp = timestamp;
        parsed.prefix = std::string(*id) + "." + decimal(*timestamp) + ".";
        std::size_t at = 0;
        // The header holds a list of tags separated by blanks. Each pass skips the blanks, whose
        // width in bytes comes from unicode_space_at, and then takes everything up to the next
        // one. From "v1,AAAA v1a,BBBB v1,CCCC" the first and third are kept, since "v1a,BBBB"
        // doesn't start with "v1,".
        while (at < received.size()) {
            while (at < received.size() && unicode_space_at(received, at) > 0) at += unicode_space_at(received, at);
            std::size_t end = at;
            while (end < received.size() && unicode_space_at(received, end) == 0) ++end;
            auto piece = received.substr(at, end - at);
            if (piece.starts_with("v1,"))
                if (auto tag = base64_decode(trim(piece.substr(3)))) parsed.candidates.push_back(std::move(*tag));
            at = end;
        }
        return parsed;
    }
    case Provider::generic: {
        auto rest = received;
        // The configured prefix is optional on receipt: it is removed when present, and a value
        // without it is still decoded. An empty prefix removes nothing.
        if (rest.starts_with(generic.prefix)) rest.remove_prefix(generic.prefix.size());
        rest = trim(rest);
        auto tag = generic.encoding == HmacEncoding::base64 ? base64_decode(rest) : hex_decode(rest);
        if (tag) parsed.candidates.push_back(std::move(*tag));
        return parsed;
    }
    case Provider::none: return parsed;
    }
    return parsed;
}

std::string mismatch_hint(Provider provider, std::string_view body) {
    switch (provider) {
    case Provider::stripe: {
        std::string hint =
            "Each Stripe endpoint has its own signing secret, and stripe listen uses another one. Copy the secret of "
            "the endpoint that sends here and paste it into this webhook.";
        // A body that isn't valid JSON becomes a JSON null, so the object test below fails and the
        // general hint is returned unchanged.
        auto json = codec::read_json<nlohmann::json>(body).value_or(nullptr);
        if (json.is_object()) {
            auto live = json.find("livemode");
            if (live != json.end() && live->is_boolean() && live->get<bool>())
                hint += " This event is from live mode (livemode: true), so it needs the live endpoint's secret.";
        }
        return hint;
    }
    case Provider::github: return "Use the secret you typed into the webhook's settings on GitHub.";
    case Provider::shopify: return "Use your app's client secret from the Shopify Partners dashboard.";
    case Provider::slack: return "Use the signing secret under Basic Information in your Slack app's settings.";
    case Provider::standard:
        return fmt::format("Use the endpoint's signing secret, which starts with {}.", standard_secret_prefix);
    case Provider::paddle: return "Use the secret key of this notification destination in Paddle.";
    case Provider::lemon_squeezy: return "Use the signing secret you set on the webhook in Lemon Squeezy.";
    case Provider::generic:
        return "Check the secret, and that the header, algorithm, encoding and prefix match what the provider sends.";
    case Provider::none: return {};
    }
    return {};
}

// Clamps to the 64-bit limits, since signed overflow is undefined and b can be a timestamp taken
// straight from a request. The sign of b tells the direction: 10 minus the lowest value would go
// past the top, so the result is the maximum.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Negating the lowest 64-bit value directly would overflow, so one is added before the negation
// and again after the cast. For -5 that is -(-4) = 4, then 5.
std::uint64_t magnitude(std::int64_t value) {
    return value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
}

// The signed text's prefix when signing; the same as the verifier rebuilds it.
std::string signing_prefix(Provider provider, std::int64_t timestamp, std::string_view id) {
    switch (provider) {
    case Provider::stripe: return decimal(timestamp) + ".";
    case Provider::slack: return "v0:" + decimal(timestamp) + ":";
    case Provider::standard: return std::string(id) + "." + decimal(timestamp) + ".";
    case Provider::paddle: return decimal(timestamp) + ":";
    // The other providers sign the body alone, so nothing goes before it.
    default: return {};
    }
}

} // namespace

// Folds only A to Z, whatever the locale; all other bytes must be equal. HTTP header names are
// compared without regard to case, which is what this serves.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The first header with a matching name wins, and later copies are ignored. A header that is
// present but blank gives an empty view, not nullopt. The view refers to text inside headers, so
// headers must outlive it.
std::optional<std::string_view> header_value(const HeaderPairs& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name)) return trim(value);
    return std::nullopt;
}

// The header given here is the one verify_signature looks up, so it must be the same name
// sign_delivery writes. The braces in the fixed descriptions are literal text for display; only
// the generic description goes through fmt::format. Only the generic case sets an algorithm, and
// the others keep the default of SignatureScheme.
SignatureScheme signature_scheme(Provider provider, const GenericHmac& generic) {
    switch (provider) {
    case Provider::stripe: return {"HMAC-SHA256 of {timestamp}.{raw body}, hex", "Stripe-Signature"};
    case Provider::github: return {"HMAC-SHA256 of the raw body, hex", "X-Hub-Signature-256"};
    case Provider::shopify: return {"HMAC-SHA256 of the raw body, Base64", "X-Shopify-Hmac-Sha256"};
    case Provider::slack: return {"HMAC-SHA256 of v0:{timestamp}:{raw body}, hex", "X-Slack-Signature"};
    case Provider::standard: return {"HMAC-SHA256 of {id}.{timestamp}.{raw body}, Base64", "webhook-signature"};
    case Provider::paddle: return {"HMAC-SHA256 of {timestamp}:{raw body}, hex", "Paddle-Signature"};
    case Provider::lemon_squeezy: return {"HMAC-SHA256 of the raw body, hex", "X-Signature"};
    case Provider::generic: {
        const std::string_view algorithm = generic.algorithm == HmacAlgorithm::sha512 ? "HMAC-SHA512"
                                           : generic.algorithm == HmacAlgorithm::sha1 ? "HMAC-SHA1"
                                                                                      : "HMAC-SHA256";
        const std::string_view encoding = generic.encoding == HmacEncoding::base64 ? "Base64" : "hex";
        return {fmt::format("{} of the raw body, {}", algorithm, encoding), generic_header(generic), generic.algorithm};
    }
    case Provider::none: return {"No signature check", ""};
    }
    return {"No signature check", ""};
}

// Blanks around a pasted secret are dropped for every provider. A Standard Webhooks secret is
// Base64 behind an optional prefix, and the decoded bytes are the key. If decoding fails, the
// whole trimmed text, prefix included, is the key.
std::string signing_key(Provider provider, std::string_view secret) {
    const auto trimmed = trim(secret);
    if (provider != Provider::standard) return std::string(trimmed);
    auto rest = trimmed;
    if (rest.starts_with(standard_secret_prefix)) rest.remove_prefix(standard_secret_prefix.size());
    if (auto key = base64_decode(rest)) return std::move(*key);
    return std::string(trimmed);
}

// Gives only the part that carries the tag. For Stripe and Paddle that is the "v1=" or "h1=" item
// without the timestamp item, so it is not a complete header value there.
std::string expected_signature_text(Provider provider, const GenericHmac& generic, std::string_view tag) {
    switch (provider) {
    case Provider::stripe: return "v1=" + hex_of(tag);
    case Provider::github: return "sha256=" + hex_of(tag);
    case Provider::shopify: return base64_encode(tag);
    case Provider::slack: return "v0=" + hex_of(tag);
    case Provider::standard: return "v1," + base64_encode(tag);
    case Provider::paddle: return "h1=" + hex_of(tag);
    case Provider::lemon_squeezy: return hex_of(tag);
    case Provider::generic:
        return generic.prefix + (generic.encoding == HmacEncoding::base64 ? base64_encode(tag) : hex_of(tag));
    case Provider::none: return {};
    }
    return {};
}

// Drops the sign and rounds down. Each unit starts at two of it, so the plural "days" always fits:
// 119 gives "119 s", 120 gives "2 min", 7200 gives "2 h" and 172800 gives "2 days".
std::string short_duration_text(std::int64_t seconds) {
    const auto n = magnitude(seconds);
    if (n < 120) return fmt::format("{} s", n);
    if (n < 7200) return fmt::format("{} min", n / 60);
    if (n < 172800) return fmt::format("{} h", n / 3600);
    return fmt::format("{} days", n / 86400);
}

SignatureCheck verify_signature(Provider provider, const GenericHmac& generic, std::optional<std::string_view> secret,
                                std::uint32_t tolerance_secs, const SignedRequest& request) {
    const auto scheme = signature_scheme(provider, generic);
    SignatureCheck check;
    check.scheme = scheme.description;
    if (provider == Provider::none) {
        check.verdict = SignatureVerdict::not_checked;
        check.reason = "This webhook doesn't check signatures.";
        return check;
    }
    if (!secret || trim(*secret).empty()) {
        check.verdict = SignatureVerdict::not_checked;
        check.reason = "No signing secret is set, so nothing was checked.";
        check.hint = "Add the secret in Edit to check deliveries.";
        return check;
    }
    const bool timed = signs_timestamp(provider);
    // From here on the verdict stays failed until the last statement, so each early return below
    // reports a failure. A new check belongs before that statement.
    check.verdict = SignatureVerdict::failed;
    check.header = scheme.header;
    auto unsigned_hint = [&] {
        return fmt::format("{} signs every delivery, so this one came from somewhere else or was sent without signing.",
                           display_name(provider));
    };
    // The first copy is the one judged; a match over this body proves it whatever else came along.
    auto found = header_value(request.headers, scheme.header);
    if (!found) {
        if (timed) check.tolerance_secs = tolerance_secs;
        check.reason = fmt::format("There's no {} header.", scheme.header);
        check.hint = unsigned_hint();
        return check;
    }
    check.received = std::string(*found);
    auto parsed = parse_received(provider, generic, *found, request.headers);
    if (parsed.malformed) {
        if (timed) check.tolerance_secs = tolerance_secs;
        check.reason = fmt::format("The {} header isn't in the form {} uses.", scheme.header, display_name(provider));
        check.hint = unsigned_hint();
        return check;
    }
    // The body is appended byte for byte. Parsing and rewriting it first, even with equal JSON
    // content, would change the tag.
    std::string signed_text = parsed.prefix;
    signed_text.append(request.body);
    const auto tag = hmac(scheme.algorithm, signing_key(provider, *secret), signed_text);
    check.expected = expected_signature_text(provider, generic, tag);
    if (parsed.timestamp) {
        check.timestamp = *parsed.timestamp;
        // Positive for a timestamp in the past, negative for one ahead of now. It is filled in
        // before the comparison, so a mismatch also carries the age.
        check.age_secs = saturating_sub(request.now_secs, *parsed.timestamp);
    }
    if (timed) check.tolerance_secs = tolerance_secs;
    bool matched = false;
    for (const auto& candidate : parsed.candidates) {
        // The sizes must agree first, because CRYPTO_memcmp reads tag.size() bytes from both
        // sides. The empty test keeps a failed hmac from equaling an empty candidate.
        // CRYPTO_memcmp takes the same time wherever the first difference is, so timing doesn't
        // show how much of a tag was right.
        if (candidate.size() == tag.size() && !tag.empty() && CRYPTO_memcmp(candidate.data(), tag.data(), tag.size()) == 0) {
            matched = true;
            break;
        }
    }
    if (!matched) {
        check.reason = "The signature doesn't match the body and your secret.";
        check.hint = mismatch_hint(provider, request.body);
        return check;
    }
    // Runs after the match because the timestamp is only proven once the signature over it is. The
    // limit itself is allowed: with a tolerance of 300, ages from -300 to 300 pass, 301 is "old"
    // and -301 is "ahead".
    if (timed && check.age_secs) {
        const auto age = *check.age_secs;
        std::string_view direction;
        if (age >= 0 && magnitude(age) > tolerance_secs) direction = "old";
        if (age < 0 && magnitude(age) > tolerance_secs) direction = "ahead";
        if (!direction.empty()) {
            check.reason = fmt::format("The signature is right, but the timestamp is {} {} and the limit is {}.",
                                       short_duration_text(age), direction, short_duration_text(tolerance_secs));
            check.hint = "It may be an old delivery sent again, or this computer's clock is off.";
            return check;
        }
    }
    check.verdict = SignatureVerdict::verified;
    return check;
}

// Returns the headers to add to a delivery, or none for Provider::none. The id enters the signed
// text and the headers only for Standard Webhooks. The timestamp sent must be the one that was
// signed, which is why both come from the same argument.
HeaderPairs sign_delivery(Provider provider, const GenericHmac& generic, std::string_view secret,
                          std::string_view body, std::int64_t timestamp, std::string_view id) {
    if (provider == Provider::none) return {};
    const auto scheme = signature_scheme(provider, generic);
    std::string signed_text = signing_prefix(provider, timestamp, id);
    signed_text.append(body);
    const auto tag = hmac(scheme.algorithm, signing_key(provider, secret), signed_text);
    const auto stamp = decimal(timestamp);
    switch (provider) {
    case Provider::stripe: return {{"Stripe-Signature", "t=" + stamp + ",v1=" + hex_of(tag)}};
    case Provider::github: return {{"X-Hub-Signature-256", "sha256=" + hex_of(tag)}};
    case Provider::shopify: return {{"X-Shopify-Hmac-Sha256", base64_encode(tag)}};
    case Provider::slack: return {{"X-Slack-Request-Timestamp", stamp}, {"X-Slack-Signature", "v0=" + hex_of(tag)}};
    case Provider::standard:
        return {{"webhook-id", std::string(id)}, {"webhook-timestamp", stamp}, {"webhook-signature", "v1," + base64_encode(tag)}};
    case Provider::paddle: return {{"Paddle-Signature", "ts=" + stamp + ";h1=" + hex_of(tag)}};
    case Provider::lemon_squeezy: return {{"X-Signature", hex_of(tag)}};
    case Provider::generic: return {{generic_header(generic), expected_signature_text(provider, generic, tag)}};
    case Provider::none: return {};
    }
    return {};
}

HeaderPairs sign_by_mode(Provider provider, const GenericHmac& generic, std::optional<std::string_view> secret,
                         std::string_view body, SignatureMode mode, std::int64_t timestamp, std::string_view id) {
    switch (mode) {
    case SignatureMode::unsigned_: return {};
    case SignatureMode::wrong_secret: {
        // Made at run time from the moment and the id, so no real secret can equal it.
        const auto made_up = fmt::format("wyvel-wrong-{}-{}", timestamp, id);
        return sign_delivery(provider, generic, made_up, body, timestamp, id);
    }
    case SignatureMode::expired:
        // Moves the timestamp back ten minutes, so 1700000600 is signed as 1700000000, then signs
        // with the real secret; a receiver that allows 300 s finds a right tag that is too old.
        // The guard avoids overflow near the lowest value. Providers that don't sign a timestamp
        // get the same headers as in valid mode.
        timestamp = timestamp > std::numeric_limits<std::int64_t>::min() + 600 ? timestamp - 600 : timestamp;
        [[fallthrough]];
    case SignatureMode::valid:
        // Without a secret the delivery goes out with no signature headers instead of one made
        // with an empty key.
        if (!secret || trim(*secret).empty()) return {};
        return sign_delivery(provider, generic, *secret, body, timestamp, id);
    }
    return {};
}

// Wider than what sign_delivery writes: it also names GitHub's X-Hub-Signature and the svix-
// variants, so that all the signature headers of a delivery can be recognised.
std::vector<std::string> provider_header_names(Provider provider, const GenericHmac& generic) {
    switch (provider) {
    case Provider::stripe: return {"Stripe-Signature"};
    case Provider::github: return {"X-Hub-Signature-256", "X-Hub-Signature"};
    case Provider::shopify: return {"X-Shopify-Hmac-Sha256"};
    case Provider::slack: return {"X-Slack-Signature", "X-Slack-Request-Timestamp"};
    case Provider::standard:
        return {"webhook-id", "webhook-timestamp", "webhook-signature", "svix-id", "svix-timestamp", "svix-signature"};
    case Provider::paddle: return {"Paddle-Signature"};
    case Provider::lemon_squeezy: return {"X-Signature"};
    case Provider::generic: return {generic_header(generic)};
    case Provider::none: return {};
    }
    return {};
}

// Host and Content-Length are dropped whatever the flag says, since they belong to one particular
// target and body and could be wrong for another. The names list counts only when drop_named is
// true. The order and any duplicates of the remaining headers are kept.
HeaderPairs filter_sent_headers(const HeaderPairs& headers, bool drop_named, const std::vector<std::string>& names) {
    HeaderPairs kept;
    for (const auto& pair : headers) {
        if (ascii_iequals(pair.first, "host") || ascii_iequals(pair.first, "content-length")) continue;
        if (drop_named && std::any_of(names.begin(), names.end(), [&](const auto& n) { return ascii_iequals(pair.first, n); }))
            continue;
        kept.push_back(pair);
    }
    return kept;
}

// GitHub's event header carries only the part before the first dot, so "issues.opened" is sent as
// "issues"; a name without a dot is sent whole. Providers that fall to the default get no headers
// here.
HeaderPairs provider_event_headers(Provider provider, std::string_view event, std::string_view id) {
    switch (provider) {
    case Provider::stripe: return {{"User-Agent", "Stripe/1.0 (+https://stripe.com/docs/webhooks)"}};
    case Provider::github:
        return {{"User-Agent", "GitHub-Hookshot/wyvel"},
                {"X-GitHub-Event", std::string(event.substr(0, event.find('.')))},
                {"X-GitHub-Delivery", std::string(id)}};
    case Provider::shopify: return {{"X-Shopify-Topic", std::string(event)}, {"X-Shopify-Event-Id", std::string(id)}};
    case Provider::lemon_squeezy: return {{"X-Event-Name", std::string(event)}};
    default: return {};
    }
}

// Unlike filter_sent_headers, this leaves Host and Content-Length alone unless they are named.
HeaderPairs remove_pairs_named(const HeaderPairs& pairs, const std::vector<std::string>& names) {
    if (names.empty()) return pairs;
    HeaderPairs kept;
    for (const auto& pair : pairs)
        if (std::none_of(names.begin(), names.end(), [&](const auto& n) { return ascii_iequals(pair.first, n); }))
            kept.push_back(pair);
    return kept;
}

EventNameAndId event_name_and_id(Provider provider, const HeaderPairs& headers, std::string_view body) {
    // An unreadable body becomes a JSON null, so the lookups in it find nothing while those in the
    // headers still work.
    const auto json = codec::read_json<nlohmann::json>(body).value_or(nullptr);
    // Counts a member that is not a string, or is an empty one, as absent, so the callers go on to
    // their next choice. A numeric id is therefore not reported.
    auto member_of = [](const nlohmann::json& object, std::string_view name) -> std::optional<std::string> {
        if (!object.is_object()) return std::nullopt;
        auto found = object.find(name);
        if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
            return std::nullopt;
        return found->get<std::string>();
    };
    // The order of the names is the order of preference: the first usable one is returned.
    auto first_of = [&](std::initializer_list<std::string_view> names) -> std::optional<std::string> {
        for (auto name : names)
            if (auto value = member_of(json, name)) return value;
        return std::nullopt;
    };
    auto header = [&](std::string_view name) -> std::optional<std::string> {
        auto value = header_value(headers, name);
        if (!value || value->empty()) return std::nullopt;
        return std::string(*value);
    };
    auto nested = [&](std::string_view outer, std::string_view inner) -> std::optional<std::string> {
        if (!json.is_object()) return std::nullopt;
        auto found = json.find(outer);
        if (found == json.end()) return std::nullopt;
        return member_of(*found, inner);
    };
    EventNameAndId out;
    switch (provider) {
    case Provider::github:
        out.event = header("X-GitHub-Event");
        // Joins the header and the body's action: "issues" with "opened" gives "issues.opened".
        // Without the header the action alone is not used as an event name.
        if (out.event)
            if (auto action = member_of(json, "action")) *out.event += "." + *action;
        out.id = header("X-GitHub-Delivery");
        break;
    case Provider::shopify:
        out.event = header("X-Shopify-Topic");
        out.id = header("X-Shopify-Event-Id");
        if (!out.id) out.id = header("X-Shopify-Webhook-Id");
        break;
    case Provider::slack:
        // Slack wraps the real event in an envelope, so the inner type comes first:
        // {"type":"event_callback","event":{"type":"message"}} gives "message". The outer type
        // serves requests that have no inner event.
        out.event = nested("event", "type");
        if (!out.event) out.event = member_of(json, "type");
        out.id = member_of(json, "event_id");
        break;
    case Provider::standard:
        out.event = first_of({"type", "eventType", "event_type"});
        out.id = header("webhook-id");
        if (!out.id) out.id = header("svix-id");
        break;
    case Provider::paddle:
        out.event = member_of(json, "event_type");
        out.id = member_of(json, "event_id");
        break;
    // No id is read for this provider, so out.id stays empty.
    case Provider::lemon_squeezy:
        out.event = header("X-Event-Name");
        if (!out.event) out.event = nested("meta", "event_name");
        break;
    case Provider::stripe:
    case Provider::generic:
    case Provider::none:
        // With no provider header to read, common member names are tried in turn. A Stripe body
        // such as {"id":"evt_1","type":"invoice.paid"} matches the first name of both lists.
        out.event = first_of({"type", "event_type", "event", "eventType", "topic"});
        out.id = first_of({"id", "event_id", "eventId"});
        break;
    }
    return out;
}

} // namespace wyvel::webhooks
