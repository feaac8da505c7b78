#include "core/base/text/base64.hpp"
#include "core/links/invites.hpp"
#include "core/pair/asks.hpp"
#include "core/pair/guests/joining.hpp"
#include "core/pair/pair_state.hpp"
#include "core/pair/shared/shared_terminal.hpp"
#include "core/pair/guests/guest_book.hpp"
#include "core/pair/links/link_queue.hpp"
#include "core/pair/relay_servers.hpp"
#include "core/pair/links/signals.hpp"
#include "core/pair/shared/site_share.hpp"

#include <gtest/gtest.h>

namespace wyvel::pair {
namespace {

using namespace std::string_literals;

const std::string code = "0123456789abcdef0123456789ABCDEF";

TEST(SiteShare, TheGuestOpensOnlyTheCallsOwnSiteLinks) {
    const std::string token = "/.wyvel/pair-site/0123456789abcdef0123456789abcdef";
    struct Case {
        std::string url;
        bool web;
        bool opened;
    };
    const std::vector<Case> cases = {
        {"https://abc.pair.test" + token, true, true},
        {"https://ABC.pair.test" + token + "?x=1", true, true},
        {"http://abc.pair.test" + token, true, false},
        {"https://abc.pair.test:8443" + token, true, false},
        {"https://me@abc.pair.test" + token, true, false},
        {"https://evil.example" + token, true, false},
        {"https://abc.pair.test.evil.example" + token, true, false},
        {"https://abc.pair.test/", true, false},
        {"https://abc.pair.test/.wyvel/pair-site/", true, false},
        {"https://abc.pair.test/.wyvel/pair-sitex", true, false},
        {"javascript:alert(1)", false, false},
        {"file:///etc/passwd", false, false},
        {"/.wyvel/pair-site/x", false, false},
        {"wyvel://pair/join", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web_link_only(c.url).has_value(), c.web) << c.url;
        EXPECT_EQ(is_site_link_of(c.url, "abc.pair.test"), c.opened) << c.url;
    }
    EXPECT_EQ(web_link_only("https://abc.pair.test" + token), "https://abc.pair.test" + token);
}

TEST(GuestBook, NamesLoseControlAndFormatCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  ana  ", "ana"},
        {"", "Guest"},
        {"\x01\x02 \t", "Guest"},
        {"an\u202Ea", "ana"},          // a bidi override
        {"b\u200Bo\u2066b", "bob"},    // zero-width space, isolate
        {"\u00ADx\uFEFF", "x"},        // soft hyphen, byte order mark
        {std::string(40, 'x') + "   y", std::string(40, 'x')},
        {std::string(50, 'z'), std::string(40, 'z')},
        {"\u00e9l\u00e8ve", "\u00e9l\u00e8ve"},
    };
    for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_guest_name(name), cleaned) << name;
}

TEST(GuestBook, KnocksAndAdmissionsKeepTheirLimits) {
    PairSession session;
    session.invite = *links::parse_invite_code(code);
    EXPECT_EQ(session.knock("00000000000000000000000000000000", "x").error(), JoinError::stale_invite);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(session.knock(code, "k"));
    EXPECT_EQ(session.knock(code, "k").error(), JoinError::too_many_waiting);
    EXPECT_EQ(session.admit(1).value(), 1);
    EXPECT_EQ(session.admit(2).value(), 2);
    EXPECT_EQ(session.admit(1).error(), JoinError::not_waiting);
    EXPECT_EQ(session.admit(3).value(), 3);
    EXPECT_EQ(session.admit(4).error(), JoinError::call_full);
    EXPECT_EQ(session.knock(code, "k").error(), JoinError::call_full);
    session.ended = true;
    EXPECT_EQ(session.knock(code, "k").error(), JoinError::call_ended);
}

TEST(GuestBook, PeerNumbersAreNeverGivenTwice) {
    PairSession session;
    session.invite = *links::parse_invite_code(code);
    std::set<int> seen;
    for (int i = 0; i < 300; ++i) {
        auto knock = session.knock(code, "g");
        ASSERT_TRUE(knock);
        auto peer = session.admit(*knock);
        if (!peer) {
            EXPECT_EQ(peer.error(), JoinError::call_full);
            EXPECT_EQ(i, 255);
            break;
        }
        EXPECT_TRUE(seen.insert(*peer).second) << int(*peer);
        session.people.clear();
    }
    EXPECT_EQ(seen.size(), 255u);
}

TEST(LinkQueue, OverflowClosesTheLink) {
    LinkQueue queue(100);
    EXPECT_TRUE(queue.send(signal::Ping{}));
    EXPECT_FALSE(queue.closed());
    EXPECT_TRUE(queue.send(signal::SiteLink{std::string(200, 'x')}));
    EXPECT_TRUE(queue.closed());
    EXPECT_TRUE(queue.overflowed());
    EXPECT_FALSE(queue.send(signal::Ping{}));
}

TEST(RelayServers, MintedAnswersKeepNamedServersWithoutPort53) {
    auto one = read_minted_servers(R"({"iceServers":{"urls":["turn:a:3478","turns:a:5349","turn:a:53"],"username":"u","credential":"c"}})");
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ(one->front().urls, std::vector<std::string>{"turn:a:3478"});
    auto many = read_minted_servers(R"({"iceServers":[{"urls":["stun:a:3478"]},{"urls":["turn:b:53"],"username":"u"}]})");
    ASSERT_TRUE(many);
    EXPECT_TRUE(many->empty());
    EXPECT_EQ(read_minted_servers(R"({"iceServers":"x"})").error(),
              "data did not match any variant of untagged enum MintedServers");
    EXPECT_FALSE(read_minted_servers(R"({})"));
}

} // namespace
} // namespace wyvel::pair

namespace wyvel::pair {
namespace {

TEST(Asks, SixAMinutePerAskerAndDeclinedOnesRest) {
    using namespace std::chrono_literals;
    AskLimits limits;
    const auto t0 = AskLimits::Clock::time_point{} + 1h;
    EXPECT_EQ(limits.try_ask(1, 1, AskFor::mic, t0), AskRefusal::self);
    EXPECT_EQ(limits.try_ask(0, 1, AskFor::mic, t0), std::nullopt);
    EXPECT_EQ(limits.try_ask(0, 1, AskFor::mic, t0 + 1s), AskRefusal::pending);
    EXPECT_TRUE(limits.settle(0, 1, AskFor::mic, false, t0 + 2s));
    EXPECT_FALSE(limits.settle(0, 1, AskFor::mic, false, t0 + 2s));
    EXPECT_EQ(limits.try_ask(0, 1, AskFor::mic, t0 + 31s), AskRefusal::declined);
    EXPECT_EQ(limits.try_ask(0, 1, AskFor::mic, t0 + 32s), std::nullopt);  // the decline rested 30 s
    for (auto what : {AskFor::camera, AskFor::screen, AskFor::control})
        EXPECT_EQ(limits.try_ask(0, 2, what, t0 + 33s), std::nullopt);
    EXPECT_EQ(limits.try_ask(0, 3, AskFor::mic, t0 + 34s), std::nullopt);  // the sixth in the minute
    EXPECT_EQ(limits.try_ask(0, 3, AskFor::camera, t0 + 35s), AskRefusal::too_many);
    EXPECT_EQ(limits.try_ask(2, 3, AskFor::camera, t0 + 35s), std::nullopt);  // each asker counts alone
    // The first asks age out of the minute; an unanswered one runs out.
    EXPECT_EQ(limits.try_ask(0, 3, AskFor::camera, t0 + 61s), std::nullopt);
    EXPECT_FALSE(limits.is_pending(0, 2, AskFor::camera, t0 + 93s));
}

TEST(SharedTerminal, AReplayIsTheLastOfTheOutputFromALineStart) {
    const std::string limit(shared_replay_limit, 'x');
    std::string second_is_newline = "a\n" + std::string(shared_replay_limit - 1, 'y');
    const std::string no_newline(200000, 'z');
    struct Case {
        std::string output;
        std::string replay;
    } cases[] = {
        {"", ""},
        {limit, limit},
        // One byte over: the cut lands on the first byte, then moves past the newline after it.
        {second_is_newline, second_is_newline.substr(2)},
        {no_newline, no_newline.substr(200000 - shared_replay_limit)},
        {std::string(300000, 'q') + "\nend\r\n", "end\r\n"},
    };
    for (const auto& c : cases) {
        const auto replay = trim_shared_output(c.output, 42);
        EXPECT_TRUE(replay.reset);
        EXPECT_EQ(replay.seq, 42u);
        EXPECT_EQ(base64_decode_strict(replay.data).value(), c.replay) << c.output.size();
    }
}

TEST(SharedTerminal, OnlyTheKeyHoldersPiecesWithinTheLimitReachTheTerminal) {
    HostedCall call;
    call.terminal = SharedTerm{"t-1", "blog", "sh", 80, 24, PeerId{1}};
    call.terminal_input = std::make_shared<TerminalInput>(4);
    const std::string piece = base64_encode(std::string(16384, 'k'));
    ASSERT_EQ(piece.size(), 21848u);
    EXPECT_TRUE(forward_terminal_input(call, 1, piece));
    EXPECT_FALSE(forward_terminal_input(call, 2, piece));                                 // not the key holder
    EXPECT_FALSE(forward_terminal_input(call, 1, base64_encode(std::string(16387, 'k'))));  // 21852 characters
    EXPECT_FALSE(forward_terminal_input(call, 1, "a2V5"s.substr(0, 3)));                   // not padded
    EXPECT_TRUE(forward_terminal_input(call, 1, "a2V5"));
    auto queued = call.terminal_input->queue->take_up_to(8);
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].size(), 16384u);
    EXPECT_EQ(queued[1], "key");
    // Letting go of the share closes its queue, which ends the input pump.
    auto queue = call.terminal_input->queue;
    call.terminal_input.reset();
    EXPECT_EQ(queue->try_send("late"), TrySend::closed);
}

TEST(SharedTerminal, AGuestKeepsTheNewestOutputOnceAndStartsAfreshForAnotherTerminal) {
    JoinedCall call;
    const auto out = [](std::uint64_t seq, std::string_view bytes, bool reset = false) {
        return signal::TermOutput{seq, base64_encode(bytes), reset};
    };
    EXPECT_FALSE(apply_terminal_output(call, out(1, "before any share")));
    apply_shared_terminal(call, SharedTerm{"t-1", "blog", "sh", 80, 24, std::nullopt});
    EXPECT_EQ(call.terminal_run, 1u);
    EXPECT_FALSE(apply_terminal_output(call, out(5, "replay\n", true)));
    EXPECT_EQ(call.terminal_run, 2u);
    EXPECT_FALSE(apply_terminal_output(call, out(5, "again")));  // already in the replay
    EXPECT_TRUE(apply_terminal_output(call, out(6, "live")));
    EXPECT_FALSE(apply_terminal_output(call, signal::TermOutput{7, "bm8", false}));  // not padded base64
    EXPECT_EQ(call.terminal_output, "replay\nlive");
    EXPECT_EQ(call.terminal_seq, 6u);
    // A rename of the same terminal keeps the copy; another terminal starts afresh.
    apply_shared_terminal(call, SharedTerm{"t-1", "blog", "renamed", 80, 24, std::nullopt});
    EXPECT_EQ(call.terminal_output, "replay\nlive");
    EXPECT_EQ(call.terminal_run, 2u);
    apply_shared_terminal(call, SharedTerm{"t-2", "blog", "sh", 80, 24, std::nullopt});
    EXPECT_EQ(call.terminal_output, "");
    EXPECT_EQ(call.terminal_seq, 0u);
    EXPECT_EQ(call.terminal_run, 3u);
    // A mebibyte is kept, from a line start.
    std::string lines;
    while (lines.size() < 100 * 1024) lines += std::string(99, 'l') + "\n";
    for (std::uint64_t seq = 1; seq <= 12; ++seq) EXPECT_TRUE(apply_terminal_output(call, out(seq, lines)));
    EXPECT_LE(call.terminal_output.size(), terminal_output_limit);
    EXPECT_GT(call.terminal_output.size(), terminal_output_limit - 100);
    EXPECT_EQ(call.terminal_output.front(), 'l');
    EXPECT_EQ(call.terminal_output.substr(99, 1), "\n");
    apply_shared_terminal(call, std::nullopt);
    EXPECT_FALSE(call.terminal);
    EXPECT_EQ(call.terminal_output, "");
}

} // namespace
} // namespace wyvel::pair
