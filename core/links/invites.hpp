#pragma once
// Invite links to a pair call: "https://{label}.{tunnel domain}/#{32 hex digits}", made by the
// hosting daemon and opened by the app. The code is the call's only secret; it is compared in
// constant time.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::links {

using InviteCode = std::array<std::uint8_t, 16>;

// In this order; the guest book's join errors continue the numbering.
enum class InviteError { not_https, wrong_host, extra_parts, code_incomplete, no_random };

struct Invite {
    std::string host;  // lower-cased
    InviteCode code{};
};

// The quick-tunnel provider's domain that invite hosts live under; a test build may name another.
std::string tunnel_domain();

std::string invite_error_text(InviteError error);

// 16 bytes from the system's generator.
std::expected<InviteCode, InviteError> new_invite_code();
std::string code_text(const InviteCode& code);

std::expected<InviteCode, InviteError> parse_invite_code(std::string_view text);
// Whether `text` reads as a code equal to `code`; every byte is compared.
bool invite_code_matches(const InviteCode& code, std::string_view text);

std::expected<Invite, InviteError> parse_invite_link(std::string_view text, std::string_view domain);
std::string format_invite_link(const Invite& invite);

// The link a live call shows: the tunnel address with the code, when it reads back as an invite.
std::optional<std::string> host_invite_link(std::string_view tunnel_address, const InviteCode& code,
                                            std::string_view domain);

} // namespace wyvel::links
