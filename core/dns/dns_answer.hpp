#pragma once
// The answer to one DNS message for the local domain. Pure, so the UDP and TCP
// paths share it and it can be fuzzed on its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace wyvel::dns {

inline constexpr std::uint32_t answer_ttl = 5;

// The answer bytes for `message`, or nothing when it does not decode, is a response, or the answer
// cannot be encoded. Names equal to `tld` or under it (any letter case) get the loopback address;
// every other name makes the whole answer REFUSED. AAAA gets ::1 only when `ipv6_loopback` says the
// proxy listens there; otherwise it is answered with no records.
std::optional<std::vector<std::uint8_t>> dns_answer(std::span<const std::uint8_t> message, std::string_view tld,
                                                    bool ipv6_loopback = false);

// The same answer written into `out`; its size, or nothing as above or when it doesn't fit. A
// plain query (one question, nothing but an EDNS record beside it) is answered without
// allocating; anything else goes the general way.
std::optional<std::size_t> dns_answer_into(std::span<const std::uint8_t> message, std::string_view tld,
                                           std::span<std::uint8_t> out, bool ipv6_loopback = false);

} // namespace wyvel::dns
