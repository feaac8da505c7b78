#pragma once
// The rules that requests through the sharing tunnel must pass: an allow-list of client networks
// and a password, checked in constant time and with a growing delay for an address that keeps
// guessing.

#include "core/proxy/exchange.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wyvel::proxy {

struct IpNetwork {
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};  // IPv4 in the first 4 bytes
    unsigned prefix = 0;
};

struct SharingState {
    std::optional<std::string> password;
    std::optional<std::vector<IpNetwork>> allowed_networks;
    bool no_index = false;
};

// An address, or an address, "/" and a prefix length; nothing when it doesn't read.
std::optional<IpNetwork> parse_ip_network(std::string_view text);
bool network_contains(const IpNetwork& network, std::string_view address);
bool address_allowed(const SharingState& state, std::string_view address);

// Whether the request's Basic credentials carry the password (any user name).
bool shared_password_accepted(const SharingState& state, const http::fields& headers);

inline constexpr std::string_view password_realm = "Basic realm=\"Shared from Quenlo\"";
inline constexpr std::string_view password_text = "This site is shared with a password.";
asio::awaitable<Status> send_password_challenge(AnswerSink& sink);

// Slows down an address that keeps sending wrong passwords: each failure doubles the wait
// before its next attempt is looked at, and attempts queue behind each other, so parallel
// guesses gain nothing. A right password clears the address.
class PasswordThrottle {
public:
    using Clock = std::chrono::steady_clock;

    std::chrono::milliseconds first_delay{250};
    std::chrono::milliseconds longest_delay{std::chrono::seconds(8)};
    // Attempts that would wait longer than this are refused without a look.
    std::chrono::milliseconds longest_wait{std::chrono::seconds(30)};
    std::size_t max_addresses = 4096;
    // An address quiet for this long starts afresh.
    std::chrono::milliseconds forget_after{std::chrono::minutes(15)};

    // How long this attempt waits before it is checked; none when it is refused outright.
    std::optional<Clock::duration> reserve(const std::string& address, Clock::time_point now = Clock::now());
    void record(const std::string& address, bool accepted, Clock::time_point now = Clock::now());

private:
    struct Entry {
        unsigned failures = 0;
        Clock::time_point next_turn{};
        Clock::time_point last_seen{};
    };
    Clock::duration delay_after(unsigned failures) const;

    std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
};

// The password check as the pipeline runs it: the address waits its turn, then gets the answer.
// Without a password nothing waits.
asio::awaitable<bool> check_shared_password(const SharingState& state, PasswordThrottle& throttle,
                                            const std::string& address, const http::fields& headers);

} // namespace wyvel::proxy
