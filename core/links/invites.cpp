/*
 * Makes, reads and writes invite links, and compares their codes. Reading trims the text, then
 * checks the scheme, the presence of '#', the address, the host and last the code, and the first
 * rule broken decides the error. The accepted domain is a parameter, so the caller chooses it. A
 * hosted link is built as text and put through the same reader, so it meets the rules a guest's
 * link must meet.
 */
#include "core/links/invites.hpp"

#include "core/base/utf8.hpp"
#include "core/downloads/publishers.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

namespace wyvel::links {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

std::string tunnel_domain() {
    const auto& overridden = downloads::publishers().tunnel_domain;
    return overridden.empty() ? std::string("trycloudflare.com") : overridden;
}

std::string invite_error_text(InviteError error) {
    switch (error) {
    case InviteError::not_https: return "This isn't a Quenlo invite: invites start with https://.";
    case InviteError::wrong_host:
        return fmt::format("Quenlo only opens invites on {} addresses. Ask for a new invite.", tunnel_domain());
    case InviteError::extra_parts: return "This isn't a Quenlo invite: the address has extra parts.";
    case InviteError::code_incomplete: return "This invite's code is incomplete. Copy the whole link again.";
    case InviteError::no_random: return "Couldn't make a new invite: the system's random number generator failed.";
    }
    return {};
}

std::expected<InviteCode, InviteError> new_invite_code() {
    InviteCode code{};
    // RAND_bytes returns 1 only on success; with any other result the zeroed array must not be
    // used as a code.
    if (RAND_bytes(code.data(), static_cast<int>(code.size())) != 1) return std::unexpected(InviteError::no_random);
    return code;
}

std::string code_text(const InviteCode& code) {
    std::string out;
    out.reserve(32);
    // The padding keeps a leading zero: byte 10 becomes "0a", so the text has the 32 digits
    // parse_invite_code requires.
    for (auto byte : code) out += fmt::format("{:02x}", byte);
    return out;
}

std::expected<InviteCode, InviteError> parse_invite_code(std::string_view text) {
    if (text.size() != 32) return std::unexpected(InviteError::code_incomplete);
    InviteCode code{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::unexpected(InviteError::code_incomplete);
        // The first digit is the high half: "aF" gives 10 * 16 + 15 = 175.
        code[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return code;
}

bool invite_code_matches(const InviteCode& code, std::string_view text) {
    auto read = parse_invite_code(text);
    // Text that doesn't parse is a mismatch and never reaches the comparison.
    return read && CRYPTO_memcmp(read->data(), code.data(), code.size()) == 0;
}

std::expected<Invite, InviteError> parse_invite_link(std::string_view text, std::string_view domain) {
    text = trim_unicode_space(text);
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) return std::unexpected(InviteError::not_https);
    const auto rest = text.substr(scheme.size());
    const auto hash = rest.find('#');
    // Comes before the address checks, so an address with a port but no '#' reports an incomplete
    // code.
    if (hash == std::string_view::npos) return std::unexpected(InviteError::code_incomplete);
    auto address = rest.substr(0, hash);
    // Only one slash is dropped; a second one stays and counts as an extra part.
    if (address.ends_with('/')) address.remove_suffix(1);
    if (address.find_first_of("/?:@") != std::string_view::npos) return std::unexpected(InviteError::extra_parts);
    std::string host(address);
    for (auto& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The leading dot makes the match start at a label boundary: "xtrycloudflare.com" doesn't end
    // with ".trycloudflare.com". Only the host is lower-cased, so `domain` must already be in
    // lower case.
    const std::string suffix = "." + std::string(domain);
    if (host.size() <= suffix.size() || !host.ends_with(suffix)) return std::unexpected(InviteError::wrong_host);
    const std::string_view label(host.data(), host.size() - suffix.size());
    // DNS allows at most 63 characters in a label.
    if (label.empty() || label.size() > 63) return std::unexpected(InviteError::wrong_host);
    // A dot isn't a label character, so "a.b" before the domain is refused and exactly one label
    // remains.
    for (char c : label)
        if (!label_char(c)) return std::unexpected(InviteError::wrong_host);
    auto code = parse_invite_code(rest.substr(hash + 1));
    if (!code) return std::unexpected(code.error());
    return Invite{std::move(host), *code};
}

std::string format_invite_link(const Invite& invite) { return "https://" + invite.host + "/#" + code_text(invite.code); }

std::optional<std::string> host_invite_link(std::string_view tunnel_address, const InviteCode& code,
                                            std::string_view domain) {
    std::string text(tunnel_address);
    while (text.ends_with('/')) text.pop_back();
    // Reading the text back applies the host rules and lower-cases the host before the link is
    // shown.
    auto parsed = parse_invite_link(text + "/#" + code_text(code), domain);
    if (!parsed) return std::nullopt;
    return format_invite_link(*parsed);
}

} // namespace wyvel::links
