#include "core/api/event.hpp"
#include "core/api/event_stream.hpp"
#include "core/base/testing/coroutines.hpp"

#include "core/base/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/mp11/algorithm.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace wyvel::api {
namespace {

using namespace wyvel::testing;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string json_of(const Event& event) {
    auto text = write_event(event);
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
}

TEST(EventJson, NotificationFollowsItsType) {
    Notification n;
    n.id = "n-1";
    n.at_ms = 1700000000000;
    n.text = "shop.test's queue worker stopped.";
    auto text = write_event(Event(n));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind(R"({"type":"notification","id":"n-1","atMs":1700000000000,)", 0), 0u) << *text;
    auto back = read_event(*text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(std::get<Notification>(*back), n);
}

TEST(EventJson, EachKindOfVariant) {
    struct Case {
        Event event;
        std::string want;
    };
    const Case cases[] = {
        {StateEvent{}, R"({"type":"state"})"},
        {NotesEvent{}, R"({"type":"notes"})"},
        {NotificationsChangedEvent{}, R"({"type":"notificationsChanged"})"},
        {NoticeEvent{"two\nlines \"quoted\""}, R"({"type":"notice","text":"two\nlines \"quoted\""})"},
        {TerminalOutputEvent{"t1", 18446744073709551615ull, "ls\r\n"},
         R"({"type":"terminalOutput","id":"t1","seq":18446744073709551615,"data":"ls\r\n"})"},
        {TasksEvent{"shop"}, R"({"type":"tasks","site":"shop"})"},
        {CallSendingEvent{"shop", 7, std::nullopt}, R"({"type":"callSending","site":"shop","id":7,"call":null})"},
        {CallSendingEvent{"shop", 7, "login"}, R"({"type":"callSending","site":"shop","id":7,"call":"login"})"},
        {CallSentEvent{"shop", 7, std::nullopt, std::nullopt},
         R"({"type":"callSent","site":"shop","id":7,"call":null,"status":null})"},
        {CallSentEvent{"shop", 7, "login", 204},
         R"({"type":"callSent","site":"shop","id":7,"call":"login","status":204})"},
        {CanonicalEvent{{{"zeta", 1}, {"alpha", "a"}, {"mid", nullptr}, {"Upper", true}}},
         R"({"type":"canonical","fields":{"Upper":true,"alpha":"a","mid":null,"zeta":1}})"},
        {ChatEvent{"0123456789abcdef", "delta", {{"text", "hi"}, {"n", 2}}},
         R"({"type":"chat","chat":"0123456789abcdef","kind":"delta","data":{"n":2,"text":"hi"}})"},
        {AssistEvent{"shop", "done", nullptr}, R"({"type":"assist","site":"shop","kind":"done","data":null})"},
        {ChangesOutputEvent{"shop", "M a.php"}, R"({"type":"changesOutput","site":"shop","text":"M a.php"})"},
        {VoiceEvent{"level", 0.5}, R"({"type":"voice","kind":"level","data":0.5})"},
        {LogEvent{3, "proc:shop:queue", 1700000000000, Stream::stderr_, "failed"},
         R"({"type":"log","seq":3,"source":"proc:shop:queue","atMs":1700000000000,"stream":"stderr","text":"failed"})"},
        // Bad UTF-8 from a terminal must not cost the event.
        {TerminalClosedEvent{"t\xFF"}, "{\"type\":\"terminalClosed\",\"id\":\"t\xEF\xBF\xBD\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_of(c.event), c.want);
        auto back = read_event(c.want);
        ASSERT_TRUE(back.has_value()) << c.want << ": " << back.error().message();
        EXPECT_EQ(json_of(*back), c.want) << "read back";
    }
}

TEST(EventJson, NameIsTheTypeOfEveryVariant) {
    std::set<std::string> seen;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<std::variant_size_v<Event>>>([&](auto i) {
        Event event(std::in_place_index<decltype(i)::value>);
        auto json = nlohmann::ordered_json::parse(json_of(event));
        EXPECT_EQ(json.begin().key(), "type") << "type comes first";
        EXPECT_EQ(json["type"], std::string(event_name(event)));
        EXPECT_TRUE(seen.insert(std::string(event_name(event))).second) << event_name(event);
        auto back = read_event(json_of(event));
        ASSERT_TRUE(back.has_value()) << event_name(event);
        EXPECT_EQ(back->index(), event.index());
    });
}

TEST(EventJson, ReadingTakesTypeAnywhereAndSkipsUnknownMembers) {
    auto event = read_event(R"( {"site":"shop","extra":{"deep":[1,2]},"type":"calls"} )");
    ASSERT_TRUE(event.has_value()) << event.error().message();
    EXPECT_EQ(json_of(*event), R"({"type":"calls","site":"shop"})");
}

TEST(EventJson, ReadingRefusals) {
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {R"({"type":"bogus"})", "type: unknown variant `bogus`, expected one of `state`, `request`, `log`, `dump`, `webhook`, `notice`,"},
        {R"({"site":"shop"})", "missing field `type`"},
        {R"({"type":5})", "invalid type"},
        {R"({"type":"terminalOutput","id":"t","seq":"x","data":""})", "seq: invalid type"},
        {R"({"type":"tasks","site":"a"} x)", "trailing characters"},
        {R"({"type":"tasks",)", "line 1"},
        {R"("notice")", R"(invalid type: string "notice", expected internally tagged enum Event)"},
        {"", "EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        auto event = read_event(c.text);
        ASSERT_FALSE(event.has_value()) << c.text;
        EXPECT_NE(event.error().message().find(c.want), std::string::npos)
            << c.text << " -> " << event.error().message();
    }
}

// The forms the client meets: the tag anywhere in an object or first in an array, the payload's
// members by name or by position.
TEST(EventJson, ObjectAndArrayFormsOfTheVariants) {
    struct Case {
        std::string text;
        std::string want;  // the event written back, or "!" and the error
    };
    const std::string notification_values = R"("n-1",5,"tasks",null,"on","Done",null,[],false,"app")";
    const Case cases[] = {
        {R"(["notice","hi"])", R"({"type":"notice","text":"hi"})"},
        {R"(["state"])", R"({"type":"state"})"},
        {R"({"x":[1,{"y":2}],"type":"notes","z":null})", R"({"type":"notes"})"},
        {R"(["callSent","shop",7,null,null])", R"({"type":"callSent","site":"shop","id":7,"call":null,"status":null})"},
        {R"({"type":"log","source":"shop","atMs":1,"stream":"stderr","text":"x"})",
         R"({"type":"log","seq":0,"source":"shop","atMs":1,"stream":"stderr","text":"x"})"},
        {R"(["notification",)" + notification_values + ",1]",
         R"({"type":"notification","id":"n-1","atMs":5,"category":"tasks","lamp":"on","text":"Done","actions":[],)"
         R"("read":false,"level":"app","count":1})"},
        {R"({"via":"tunnel","type":"request","id":7,"site":"shop","startedAtMs":5,"method":"GET","uri":"/",)"
         R"("status":200,"durationMs":1.5,"kind":"document"})",
         R"({"type":"request","id":7,"site":"shop","startedAtMs":5,"method":"GET","uri":"/","status":200,)"
         R"("durationMs":1.5,"via":"tunnel","kind":"document"})"},
        {R"(["request",7,"shop",5,"GET","/",404,2,"local","fetch"])",
         R"({"type":"request","id":7,"site":"shop","startedAtMs":5,"method":"GET","uri":"/","status":404,)"
         R"("durationMs":2.0,"via":"local","kind":"fetch"})"},
        {R"({"type":"request","id":7,"site":"shop","startedAtMs":5,"method":"GET","uri":"/","status":200,)"
         R"("durationMs":1,"via":"local"})",
         "!missing field `kind`"},
        {R"({"type":"request","id":7,"site":"shop","startedAtMs":5,"method":"GET","uri":"/","status":70000,)"
         R"("durationMs":1,"via":"local","kind":"x"})",
         "!status: invalid value: integer `70000`, expected u16"},
        {R"({"type":"request","id":7,"site":"shop","startedAtMs":5,"method":"GET","uri":"/","status":200,)"
         R"("durationMs":1,"via":"share","kind":"x"})",
         "!via: unknown variant `share`, expected `local` or `tunnel`"},
        {R"({"type":"terminal","id":"t1","site":"shop","title":"zsh","cwd":"/s","running":false,"exitCode":1,)"
         R"("attention":true,"startedMs":9,"cols":80,"rows":24})",
         R"({"type":"terminal","id":"t1","site":"shop","title":"zsh","cwd":"/s","running":false,"exitCode":1,)"
         R"("attention":true,"startedMs":9,"cols":80,"rows":24})"},
        {R"({"type":"terminal","id":"t1","site":"shop","title":"zsh","cwd":"/s","running":true,"startedMs":9,)"
         R"("cols":80,"rows":24})",
         "!missing field `attention`"},
        {"[]", "!missing field `type`"},
        {"[5]", "![0]: invalid type: integer `5`, expected variant identifier"},
        {R"(["later"])", "![0]: unknown variant `later`, expected one of `state`, `request`, `log`, `dump`, `webhook`, `notice`,"},
        {R"(["state",1])", "!invalid length 1, expected 0 elements in sequence"},
        {R"(["notice"])", "!invalid length 0, expected struct variant Event::Notice with 1 element"},
        {R"(["callSent","shop",7])", "!invalid length 2, expected struct variant Event::CallSent with 4 elements"},
        {R"(["notification",)" + notification_values + "]",
         "!invalid length 10, expected struct Notification with 11 elements"},
        {R"({"type":"notice","text":5})", "!text: invalid type: integer `5`, expected a string"},
        {R"({"type":"notice"})", "!missing field `text`"},
        {R"({"type":"notice","text":"a","type":"notice"})", "!duplicate field `type`"},
        {R"({"type":"log","seq":null,"source":"s","atMs":1,"stream":"stdout","text":"x"})",
         "!seq: invalid type: unit value, expected u64"},
        {R"({"type":"notification","id":"n","category":"tasks","lamp":"on","text":"t","actions":[],"read":false,)"
         R"("level":"app"})",
         "!missing field `atMs`"},
        {R"({"type":"notification","id":"n","atMs":1,"category":"tasks","lamp":"on","text":"t","read":false,)"
         R"("level":"app","count":1,"actions":[{"label":"Open","kind":"Open","target":"x"}]})",
         "!actions[0].kind: unknown variant `Open`, expected one of"},
        // A time is unsigned over its whole width; an action's trailing `line` may be left off.
        {R"(["notification","n",18446744073709551615,"tasks",null,"on","t",null,[["Logs","logs","php"]],false,"app",1])",
         R"({"type":"notification","id":"n","atMs":18446744073709551615,"category":"tasks","lamp":"on","text":"t",)"
         R"("actions":[{"label":"Logs","kind":"logs","target":"php"}],"read":false,"level":"app","count":1})"},
        {R"(["notification","n",-1,"tasks",null,"on","t",null,[],false,"app",1])",
         "![2]: invalid value: integer `-1`, expected u64"},
        // Held content names a variant by a one-member object holding null or an empty object.
        {R"({"type":"notification","id":"n","atMs":1,"category":{"tasks":{}},"lamp":"on","text":"t","read":false,)"
         R"("level":{"app":null},"count":1,"actions":[]})",
         R"({"type":"notification","id":"n","atMs":1,"category":"tasks","lamp":"on","text":"t","actions":[],)"
         R"("read":false,"level":"app","count":1})"},
        {R"({"type":"execution","id":"e","site":"s","source":{"job":{}},"name":"n"})",
         R"({"type":"execution","id":"e","site":"s","source":"job","name":"n","status":null,"trace":null})"},
        {R"({"type":"execution","id":"e","site":"s","source":{"job":1},"name":"n"})",
         "!source: invalid type: integer `1`, expected unit variant"},
        {R"({"type":"execution","id":"e","site":"s","source":{"job":{"a":1}},"name":"n"})",
         "!source: invalid type: map, expected unit variant"},
    };
    for (const auto& c : cases) {
        auto event = read_event(c.text);
        if (!c.want.starts_with('!')) {
            ASSERT_TRUE(event) << c.text << " -> " << event.error().message();
            EXPECT_EQ(json_of(*event), c.want);
            continue;
        }
        ASSERT_FALSE(event) << c.text;
        EXPECT_TRUE(event.error().message().starts_with(c.want.substr(1))) << c.text << " -> " << event.error().message();
    }
}

TEST(EventFrame, NameThenOneDataLineThenBlankLine) {
    EXPECT_EQ(event_frame(TasksEvent{"shop"}), "event: tasks\ndata: {\"type\":\"tasks\",\"site\":\"shop\"}\n\n");
    EXPECT_EQ(event_frame(NoticeEvent{"a\nb"}), "event: notice\ndata: {\"type\":\"notice\",\"text\":\"a\\nb\"}\n\n");
}

// What one test coroutine saw of a stream: the frames and when each came.
struct Seen {
    std::string frame; // "" for the end of the stream
    Clock::time_point at;
};

using Stream = decltype(Response::stream);

asio::awaitable<Seen> next(Stream stream) {
    auto frame = co_await stream();
    co_return Seen{frame.value_or(""), Clock::now()};
}

asio::awaitable<void> send_later(std::shared_ptr<Broadcast<Event>> tx, Clock::duration delay, std::string site) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    tx->send(TasksEvent{site});
}

asio::awaitable<std::vector<Seen>> keep_alive_body(std::shared_ptr<Broadcast<Event>> tx, Clock::duration period) {
    auto response = serve_event_stream(tx->subscribe(), period);
    std::vector<Seen> seen;
    seen.push_back(co_await next(response.stream)); // the greeting, at once
    seen.push_back(co_await next(response.stream)); // quiet: a keep-alive
    seen.push_back(co_await next(response.stream)); // and again
    asio::co_spawn(co_await asio::this_coro::executor, send_later(tx, period / 2, "a"), asio::detached);
    seen.push_back(co_await next(response.stream)); // the event, half a period after the keep-alive
    seen.push_back(co_await next(response.stream)); // a full period after the event, not after the keep-alive
    co_return seen;
}

TEST(EventStream, AnswersAsAnEventStream) {
    Broadcast<Event> tx(4);
    auto response = serve_event_stream(tx.subscribe());
    EXPECT_EQ(response.message.result(), http::status::ok);
    EXPECT_EQ(response.message[http::field::content_type], "text/event-stream");
    EXPECT_EQ(response.message[http::field::cache_control], "no-cache");
    ASSERT_TRUE(response.stream);
}

TEST(EventStream, KeepAliveAfterQuietRestartedByEveryFrame) {
    constexpr auto period = 60ms;
    auto tx = std::make_shared<Broadcast<Event>>(4);
    auto seen = run(keep_alive_body(tx, period));
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].frame, ": connected\n\n");
    EXPECT_EQ(seen[1].frame, ":\n\n");
    EXPECT_EQ(seen[2].frame, ":\n\n");
    EXPECT_EQ(seen[3].frame, event_frame(TasksEvent{"a"}));
    EXPECT_EQ(seen[4].frame, ":\n\n");
    // Timers never fire early, so these bounds hold on any machine; a keep-alive timed from the
    // earlier keep-alive would come half a period after the event.
    for (std::size_t i : {1u, 2u, 4u}) EXPECT_GE(seen[i].at - seen[i - 1].at, period) << i;
}

asio::awaitable<std::vector<std::string>> drain_body(Response response, std::size_t count) {
    std::vector<std::string> frames;
    for (std::size_t i = 0; i < count; ++i) {
        auto frame = co_await response.stream();
        frames.push_back(frame.value_or("<end>"));
    }
    co_return frames;
}

TEST(EventStream, LagGivesOneStateEventThenTheOldestKept) {
    Broadcast<Event> tx(3);
    auto response = serve_event_stream(tx.subscribe(), 1h);
    for (int i = 0; i < 6; ++i) tx.send(NoticeEvent{std::to_string(i)});
    auto frames = run(drain_body(response, 4));
    const std::string state = "event: state\ndata: {\"type\":\"state\"}\n\n";
    EXPECT_EQ(frames, (std::vector<std::string>{": connected\n\n", state, event_frame(NoticeEvent{"3"}),
                                                event_frame(NoticeEvent{"4"})}))
        << "the greeting comes first even with events waiting";
    EXPECT_EQ(event_frame(StateEvent{}), state) << "a sent state event looks the same";
    tx.send(NoticeEvent{"6"});
    tx.close();
    EXPECT_EQ(run(drain_body(response, 3)),
              (std::vector<std::string>{event_frame(NoticeEvent{"5"}), event_frame(NoticeEvent{"6"}), "<end>"}));
}

asio::awaitable<void> close_later(std::shared_ptr<Broadcast<Event>> tx) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
    co_await timer.async_wait(asio::use_awaitable);
    tx->close();
}

asio::awaitable<std::vector<std::string>> close_while_waiting_body(std::shared_ptr<Broadcast<Event>> tx) {
    auto response = serve_event_stream(tx->subscribe(), 1h);
    asio::co_spawn(co_await asio::this_coro::executor, close_later(tx), asio::detached);
    co_return co_await drain_body(std::move(response), 3);
}

TEST(EventStream, ClosedChannelEndsTheStream) {
    auto tx = std::make_shared<Broadcast<Event>>(4);
    EXPECT_EQ(run(close_while_waiting_body(tx)), (std::vector<std::string>{": connected\n\n", "<end>", "<end>"}));
    EXPECT_EQ(tx->receiver_count(), 0u) << "the ended stream's receiver is gone";
}

TEST(EventStream, DroppedResponseLeavesTheChannel) {
    Broadcast<Event> tx(4);
    {
        auto response = serve_event_stream(tx.subscribe());
        EXPECT_EQ(tx.receiver_count(), 1u);
    }
    EXPECT_EQ(tx.receiver_count(), 0u);
}

asio::awaitable<Status> race_body(Response response, std::size_t count, std::shared_ptr<std::vector<std::string>> out) {
    while (out->size() < count) {
        auto frame = co_await response.stream();
        if (!frame) co_return fail("the stream ended after " + std::to_string(out->size()) + " events");
        if (!frame->starts_with(':')) out->push_back(std::move(*frame)); // comments
    }
    co_return Status{};
}

// Keep-alives racing events on a threaded runtime: no event may be lost in the race.
TEST(EventStream, KeepAlivesNeverLoseAnEvent) {
    constexpr std::size_t count = 2000;
    Runtime rt(4);
    Broadcast<Event> tx(count);
    auto frames = std::make_shared<std::vector<std::string>>();
    auto response = serve_event_stream(tx.subscribe(), 20us);
    std::thread sender([&] {
        for (std::size_t i = 0; i < count; ++i) {
            tx.send(TerminalOutputEvent{"t", i, ""});
            if (i % 8 == 0) std::this_thread::sleep_for(30us);
        }
        tx.close();
    });
    auto status = rt.block_on([&] { return race_body(std::move(response), count, frames); });
    sender.join();
    ASSERT_TRUE(status.has_value()) << status.error().message();
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ((*frames)[i], event_frame(TerminalOutputEvent{"t", i, ""})) << i;
    }
}

} // namespace
} // namespace wyvel::api

