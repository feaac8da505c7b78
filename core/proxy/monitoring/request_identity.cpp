#include "core/proxy/monitoring/request_identity.hpp"

#include "core/base/hash.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <array>
#include <charconv>

namespace wyvel::proxy {
namespace {

// Hop-by-hop headers: they describe one connection, never the request.
constexpr std::array<http::field, 8> hop_by_hop = {
    http::field::connection, http::field::keep_alive, http::field::proxy_authenticate, http::field::proxy_authorization,
    http::field::te,         http::field::trailer,    http::field::transfer_encoding,  http::field::upgrade,
};

template <class F>
void split_each(std::string_view text, char separator, F&& f) {
    while (true) {
        auto at = text.find(separator);
        f(text.substr(0, at));
        if (at == std::string_view::npos) return;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::string> first_value(const http::fields& headers, std::string_view name) {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return std::string(found->value());
}

void set_if_valid(http::fields& headers, std::string_view name, std::string_view value) {
    if (is_valid_header_value(value)) headers.set(name, value);
}

} // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim_white(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool is_token(std::string_view text) {
    constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || marks.find(c) != std::string_view::npos;
    });
}

bool is_visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

bool is_valid_header_value(std::string_view text) {
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string traceparent_value(std::uint64_t request_id) {
    // Written straight into the answer: this runs for every request.
    constexpr std::string_view span_prefix = "wyvel-span:";
    char span_text[span_prefix.size() + 20];
    std::copy(span_prefix.begin(), span_prefix.end(), span_text);
    const auto digits_end = std::to_chars(span_text + span_prefix.size(), span_text + sizeof span_text, request_id).ptr;
    const auto span = sha256(std::string_view(span_text, static_cast<std::size_t>(digits_end - span_text)));

    constexpr std::string_view hex = "0123456789abcdef";
    // "00-", the bytes "wyvel" and three zero bytes, the id big-endian, "-", the span, "-01".
    std::string out = "00-777976656c000000";
    out.resize(55);
    char* at = out.data() + 19;
    for (int shift = 60; shift >= 0; shift -= 4) *at++ = hex[(request_id >> shift) & 0xf];
    *at++ = '-';
    for (int i = 0; i < 8; ++i) {
        *at++ = hex[span[i] >> 4];
        *at++ = hex[span[i] & 0xf];
    }
    std::copy_n("-01", 3, at);
    return out;
}

std::optional<std::uint64_t> tag_request(http::fields& headers, std::uint64_t request_id, bool via_tunnel) {
    headers.set(request_id_header, std::to_string(request_id));
    headers.set("traceparent", traceparent_value(request_id));
    headers.erase("tracestate");
    auto page = first_value(headers, page_header);
    headers.erase(page_header);
    if (via_tunnel || !page || !is_visible_ascii(*page)) return std::nullopt;
    return parse_decimal(*page);
}

std::optional<std::string> joined_cookie_header(const http::fields& headers) {
    std::optional<std::string> out;
    auto [first, last] = headers.equal_range(http::field::cookie);
    for (auto it = first; it != last; ++it) {
        if (out) {
            *out += "; ";
            *out += it->value();
        } else {
            out = std::string(it->value());
        }
    }
    return out;
}

void forwarded_headers(http::fields& headers, const ConnectionFacts& facts, std::string_view host, bool upgrade) {
    if (headers.count(http::field::cookie) > 1) {
        if (auto joined = joined_cookie_header(headers); joined && is_valid_header_value(*joined)) {
            headers.set(http::field::cookie, *joined);
        }
    }
    std::optional<std::string> upgrade_value;
    if (auto found = headers.find(http::field::upgrade); found != headers.end()) upgrade_value = std::string(found->value());
    std::vector<std::string> named;
    auto [first, last] = headers.equal_range(http::field::connection);
    for (auto it = first; it != last; ++it) {
        if (!is_visible_ascii(it->value())) continue;
        split_each(it->value(), ',', [&](std::string_view token) {
            token = trim_white(token);
            if (!token.empty()) named.push_back(ascii_lower(token));
        });
    }
    // One pass over the fields rather than a search of the set for each name.
    for (auto it = headers.begin(); it != headers.end();) {
        const bool hop = std::ranges::find(hop_by_hop, it->name()) != hop_by_hop.end() ||
                         std::ranges::any_of(named, [&](const std::string& name) { return boost::beast::iequals(it->name_string(), name); });
        it = hop ? headers.erase(it) : std::next(it);
    }
    if (upgrade && upgrade_value) {
        headers.set(http::field::upgrade, *upgrade_value);
        headers.set(http::field::connection, "upgrade");
    }

    std::string forwarded_for = facts.client_address;
    if (facts.extend_forwarded) {
        if (auto earlier = first_value(headers, "x-forwarded-for"); earlier && is_visible_ascii(*earlier)) {
            forwarded_for = *earlier + ", " + facts.client_address;
        }
    }
    set_if_valid(headers, "x-forwarded-for", forwarded_for);
    set_if_valid(headers, "x-real-ip", facts.client_address);
    set_if_valid(headers, "x-forwarded-proto", facts.scheme);
    set_if_valid(headers, "x-forwarded-host",
                 facts.extend_forwarded && facts.public_host ? std::string_view(*facts.public_host) : host);
}

std::optional<std::string> request_cookie(const http::fields& headers, std::string_view name) {
    std::optional<std::string> found;
    auto [first, last] = headers.equal_range(http::field::cookie);
    for (auto it = first; it != last && !found; ++it) {
        if (!is_visible_ascii(it->value())) continue;
        split_each(it->value(), ';', [&](std::string_view piece) {
            piece = trim_white(piece);
            auto eq = piece.find('=');
            if (!found && eq != std::string_view::npos && piece.substr(0, eq) == name) found = std::string(piece.substr(eq + 1));
        });
    }
    return found;
}

void remove_request_cookie(http::fields& headers, std::string_view name) {
    std::vector<std::string> kept;
    auto [first, last] = headers.equal_range(http::field::cookie);
    for (auto it = first; it != last; ++it) {
        if (!is_visible_ascii(it->value())) continue;
        split_each(it->value(), ';', [&](std::string_view piece) {
            piece = trim_white(piece);
            if (piece.empty()) return;
            auto eq = piece.find('=');
            if (eq != std::string_view::npos && piece.substr(0, eq) == name) return;
            kept.emplace_back(piece);
        });
    }
    headers.erase(http::field::cookie);
    if (kept.empty()) return;
    std::string joined;
    for (const auto& piece : kept) {
        if (!joined.empty()) joined += "; ";
        joined += piece;
    }
    if (is_valid_header_value(joined)) headers.set(http::field::cookie, joined);
}

void rewrite_location_to_public_host(http::fields& headers, std::string_view domain, std::string_view public_host) {
    auto location = first_value(headers, "location");
    if (!location || !is_visible_ascii(*location)) return;
    std::string_view value = *location;
    std::string_view rest;
    bool matched = false;
    for (std::string_view scheme : {"https://", "http://"}) {
        if (!value.starts_with(scheme) || !value.substr(scheme.size()).starts_with(domain)) continue;
        rest = value.substr(scheme.size() + domain.size());
        matched = rest.empty() || rest.front() == ':' || rest.front() == '/' || rest.front() == '?';
        break;
    }
    if (!matched) return;
    auto port_end = rest.find_first_not_of("0123456789:");
    rest = port_end == std::string_view::npos ? std::string_view() : rest.substr(port_end);
    auto rewritten = "https://" + std::string(public_host) + std::string(rest);
    set_if_valid(headers, "location", rewritten);
}

} // namespace wyvel::proxy
