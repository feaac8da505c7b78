#include "core/proxy/tunnel/sharing.hpp"

#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

SharingState allowing(std::vector<std::string> entries) {
    SharingState state;
    state.allowed_networks.emplace();
    for (const auto& entry : entries) {
        if (auto network = parse_ip_network(entry)) state.allowed_networks->push_back(*network);
    }
    return state;
}

TEST(Sharing, AddressAllowList) {
    EXPECT_TRUE(address_allowed(SharingState{}, "not an address"));
    auto ten = allowing({"10.0.0.0/8"});
    for (auto [address, allowed] : std::vector<std::pair<std::string, bool>>{
             {"10.1.2.3", true}, {"::ffff:10.1.2.3", true}, {"11.0.0.1", false}, {"nonsense", false}, {"::1", false}}) {
        EXPECT_EQ(address_allowed(ten, address), allowed) << address;
    }
    auto v6 = allowing({"2001:db8::/32"});
    EXPECT_TRUE(address_allowed(v6, "2001:db8::1"));
    EXPECT_FALSE(address_allowed(v6, "10.0.0.1"));
    // Entries that don't read leave an empty list, which refuses everybody.
    auto broken = allowing({"10.0.0.0/33", "bogus", "::/129"});
    EXPECT_TRUE(broken.allowed_networks->empty());
    EXPECT_FALSE(address_allowed(broken, "10.0.0.1"));
    EXPECT_TRUE(address_allowed(allowing({"0.0.0.0/0"}), "192.0.2.1"));
    EXPECT_TRUE(address_allowed(allowing({"192.0.2.7"}), "192.0.2.7"));
    EXPECT_FALSE(address_allowed(allowing({"192.0.2.7"}), "192.0.2.8"));
}

TEST(Sharing, PasswordFromBasicCredentials) {
    SharingState state;
    state.password = "pa:ss";
    struct Case {
        std::optional<std::string> authorization;
        bool accepted;
    };
    // base64("anyone:pa:ss") = YW55b25lOnBhOnNz; base64(":pa:ss") = OnBhOnNz
    for (const auto& c : std::vector<Case>{
             {{}, false},
             {"Basic YW55b25lOnBhOnNz", true},
             {"Basic   YW55b25lOnBhOnNz  ", true},
             {"Basic OnBhOnNz", true},
             {"basic YW55b25lOnBhOnNz", false},
             {"Bearer YW55b25lOnBhOnNz", false},
             {"Basic YW55b25lOnBhOnN", false},       // padding left off
             {"Basic YW55b25lOnBhOnNa", false},      // wrong password
             {"Basic cGFzcw==", false},              // no colon
             {"Basic /w==", false},                  // not UTF-8
             {"Basic YQ=", false},
         }) {
        http::fields headers;
        if (c.authorization) headers.set(http::field::authorization, *c.authorization);
        EXPECT_EQ(shared_password_accepted(state, headers), c.accepted) << c.authorization.value_or("(none)");
    }
    http::fields anything;
    anything.set(http::field::authorization, "garbage");
    EXPECT_TRUE(shared_password_accepted(SharingState{}, anything));
}

TEST(Sharing, WrongPasswordsMakeAnAddressWaitLongerEachTime) {
    using namespace std::chrono_literals;
    PasswordThrottle throttle;
    throttle.first_delay = 100ms;
    throttle.longest_delay = 400ms;
    throttle.longest_wait = 1s;
    auto now = PasswordThrottle::Clock::time_point{} + 1h;

    EXPECT_EQ(throttle.reserve("a", now), PasswordThrottle::Clock::duration::zero());
    throttle.record("a", false, now);
    EXPECT_EQ(throttle.reserve("a", now), std::optional<PasswordThrottle::Clock::duration>(100ms));
    // A second attempt sent at the same time queues behind the first.
    EXPECT_EQ(throttle.reserve("a", now), std::optional<PasswordThrottle::Clock::duration>(200ms));
    EXPECT_EQ(throttle.reserve("b", now), PasswordThrottle::Clock::duration::zero());
    throttle.record("a", false, now);
    throttle.record("a", false, now);
    throttle.record("a", false, now);
    // Attempts that would have to wait past the longest wait are refused outright.
    std::optional<PasswordThrottle::Clock::duration> wait;
    for (int i = 0; i < 10 && (wait = throttle.reserve("a", now)); ++i) EXPECT_LE(*wait, 1s);
    EXPECT_FALSE(wait);
    // The right password clears the address.
    throttle.record("a", true, now);
    EXPECT_EQ(throttle.reserve("a", now), PasswordThrottle::Clock::duration::zero());
}

} // namespace
} // namespace wyvel::proxy
