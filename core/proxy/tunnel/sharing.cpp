#include "core/proxy/tunnel/sharing.hpp"

#include "core/base/hash.hpp"
#include "core/base/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/proxy/monitoring/request_identity.hpp"

#include <boost/asio/ip/address.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>

namespace wyvel::proxy {
namespace {

std::optional<boost::asio::ip::address> parse_address(std::string_view text) {
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address(std::string(text), error);
    if (error) return std::nullopt;
    // Zone ids name an interface, not an address.
    if (address.is_v6() && address.to_v6().scope_id() != 0) return std::nullopt;
    return address;
}

bool prefix_equal(const std::uint8_t* a, const std::uint8_t* b, unsigned bits) {
    unsigned whole = bits / 8;
    if (!std::equal(a, a + whole, b)) return false;
    unsigned rest = bits % 8;
    if (rest == 0) return true;
    auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard alphabet, canonical padding, no leftover bits.
std::optional<std::string> strict_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        int pad = 0;
        std::uint32_t group = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text[at + i];
            if (c == '=' && last && i >= 2) {
                ++pad;
                group <<= 6;
                continue;
            }
            int v = base64_value(c);
            if (v < 0 || pad > 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        if (pad == 2 && (group & 0xffff) != 0) return std::nullopt;
        if (pad == 1 && (group & 0xff) != 0) return std::nullopt;
        out.push_back(static_cast<char>(group >> 16));
        if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

bool same_secret(std::string_view given, std::string_view expected) {
    // Digests first: equal lengths, and the time taken says nothing about the password.
    auto a = sha256(given);
    auto b = sha256(expected);
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

asio::awaitable<bool> wait_turn(bool accepted, PasswordThrottle* throttle, std::string address) {
    auto wait = throttle->reserve(address);
    if (!wait) co_return false;
    if (*wait > PasswordThrottle::Clock::duration::zero()) co_await sleep_for(*wait);
    throttle->record(address, accepted);
    co_return accepted;
}

} // namespace

std::optional<IpNetwork> parse_ip_network(std::string_view text) {
    auto slash = text.find('/');
    auto address = parse_address(text.substr(0, slash));
    if (!address) return std::nullopt;
    IpNetwork out;
    out.v6 = address->is_v6();
    unsigned full = out.v6 ? 128 : 32;
    if (out.v6) {
        auto bytes = address->to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), out.address.begin());
    } else {
        auto bytes = address->to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), out.address.begin());
    }
    out.prefix = full;
    if (slash != std::string_view::npos) {
        auto digits = text.substr(slash + 1);
        unsigned prefix = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || prefix > full) {
            return std::nullopt;
        }
        out.prefix = prefix;
    }
    return out;
}

bool network_contains(const IpNetwork& network, std::string_view text) {
    auto address = parse_address(text);
    if (!address) return false;
    if (address->is_v4()) {
        if (network.v6) return false;
        auto bytes = address->to_v4().to_bytes();
        return prefix_equal(network.address.data(), bytes.data(), network.prefix);
    }
    auto v6 = address->to_v6();
    if (!network.v6) {
        if (!v6.is_v4_mapped()) return false;
        auto bytes = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes();
        return prefix_equal(network.address.data(), bytes.data(), network.prefix);
    }
    auto bytes = v6.to_bytes();
    return prefix_equal(network.address.data(), bytes.data(), network.prefix);
}

bool address_allowed(const SharingState& state, std::string_view address) {
    if (!state.allowed_networks) return true;
    if (!parse_address(address)) return false;
    return std::ranges::any_of(*state.allowed_networks,
                               [&](const IpNetwork& network) { return network_contains(network, address); });
}

bool shared_password_accepted(const SharingState& state, const http::fields& headers) {
    if (!state.password) return true;
    auto found = headers.find(http::field::authorization);
    if (found == headers.end()) return false;
    std::string_view value = found->value();
    if (!is_visible_ascii(value)) return false;
    if (value.size() < 6 || !value.starts_with("Basic ")) return false;
    auto decoded = strict_base64(trim_white(value.substr(6)));
    if (!decoded || !is_utf8(*decoded)) return false;
    auto colon = decoded->find(':');
    if (colon == std::string::npos) return false;
    return same_secret(std::string_view(*decoded).substr(colon + 1), *state.password);
}

asio::awaitable<Status> send_password_challenge(AnswerSink& sink) {
    AnswerHead head;
    head.status = 401;
    head.headers.set(http::field::www_authenticate, password_realm);
    head.headers.set(http::field::content_type, "text/plain; charset=utf-8");
    co_return co_await send_answer(sink, std::move(head), std::string(password_text));
}

PasswordThrottle::Clock::duration PasswordThrottle::delay_after(unsigned failures) const {
    if (failures == 0) return Clock::duration::zero();
    auto delay = first_delay * (1LL << std::min(failures - 1, 20u));
    return std::min<Clock::duration>(delay, longest_delay);
}

std::optional<PasswordThrottle::Clock::duration> PasswordThrottle::reserve(const std::string& address,
                                                                           Clock::time_point now) {
    std::lock_guard lock(lock_);
    auto found = entries_.find(address);
    if (found == entries_.end()) return Clock::duration::zero();
    auto& entry = found->second;
    if (now - entry.last_seen > forget_after) {
        entries_.erase(found);
        return Clock::duration::zero();
    }
    auto turn = std::max(now, entry.next_turn);
    if (turn - now > longest_wait) return std::nullopt;
    entry.next_turn = turn + delay_after(entry.failures);
    entry.last_seen = now;
    return turn - now;
}

void PasswordThrottle::record(const std::string& address, bool accepted, Clock::time_point now) {
    std::lock_guard lock(lock_);
    if (accepted) {
        entries_.erase(address);
        return;
    }
    if (entries_.size() >= max_addresses && !entries_.contains(address)) {
        auto oldest = std::ranges::min_element(entries_, {}, [](const auto& item) { return item.second.last_seen; });
        entries_.erase(oldest);
    }
    auto& entry = entries_[address];
    ++entry.failures;
    entry.last_seen = now;
    entry.next_turn = std::max(entry.next_turn, now + delay_after(entry.failures));
}

asio::awaitable<bool> check_shared_password(const SharingState& state, PasswordThrottle& throttle,
                                            const std::string& address, const http::fields& headers) {
    if (!state.password) return []() -> asio::awaitable<bool> { co_return true; }();
    return wait_turn(shared_password_accepted(state, headers), &throttle, address);
}

} // namespace wyvel::proxy
