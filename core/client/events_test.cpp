/*
 * Drives the event reader over real local sockets, with JSON text as the measure of what came out.
 * run_script gives each scripted run its own folder and runtime, and script_body spawns
 * serve_script beside the client, then gathers what event_stream and next_server_event give into a
 * shared Outcome. The tests choose where the bytes are cut, so a line, a block or a character can
 * be split at an exact place. One test follows the API server's own event route instead, and
 * another has nothing listening at all. Where there is a server, it must be listening before the
 * client connects.
 */
#include "core/client/events.hpp"

#include "core/api/event_stream.hpp"
#include "core/api/router.hpp"
#include "core/api/server.hpp"
#include "core/base/notify.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace wyvel::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Protocol = asio::local::stream_protocol;

// An event that can't be written becomes a text that equals no expected JSON, so the comparison
// fails and shows it.
std::string json_of(const api::Event& event) { return api::write_event(event).value_or("<unwritable>"); }

// Doubled braces are fmt's escape for one brace: tasks("a") gives {"type":"tasks","site":"a"}. The
// site goes in unescaped, so use plain names. Tests compare text, so the order of the members must
// match what write_event produces.
std::string tasks(std::string_view site) { return fmt::format(R"({{"type":"tasks","site":"{}"}})", site); }

// What a fake daemon answers on its one connection.
struct Script {
    // Sent byte for byte, so it must end with an empty line and agree with `chunked`: a head with
    // Content-Length goes with `chunked = false`.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::vector<std::string> chunks; // each sent as one HTTP chunk, a moment apart
    bool chunked = true;             // false: the pieces are written as they are
    bool finish = true;              // end the body properly; false: cut the connection
    // Shared, because the script is copied into the server's coroutine while script_body signals
    // through its own copy.
    std::shared_ptr<Notify> hold{};  // when set, wait for it before finishing
};

// Suspends only the calling coroutine, so the client can read in the meantime. The timer lives in
// the coroutine's frame until the wait is over.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Takes everything by value, since it runs detached and its frame must own what it uses. A failed
// socket call throws out of it and is dropped there; the client then just sees the connection
// close.
asio::awaitable<void> serve_script(std::shared_ptr<Protocol::acceptor> acceptor, Script script,
                                   std::shared_ptr<std::string> request_head) {
    auto socket = co_await acceptor->async_accept(asio::use_awaitable);
    std::string head;
    // The read may take in more than the head; `n` counts up to and including the empty line, so
    // only that part is kept. It is stored before any of the answer is sent, so it is there by the
    // time the client sees the stream end.
    auto n = co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", asio::use_awaitable);
    *request_head = head.substr(0, n);
    co_await asio::async_write(socket, asio::buffer(script.head), asio::use_awaitable);
    for (const auto& chunk : script.chunks) {
        // One HTTP chunk is its size in hex, CR LF, the bytes, CR LF: 65536 bytes go out under
        // "10000". An empty string would be written as the chunk that ends the body, so a chunked
        // script must not contain one.
        std::string wire = script.chunked ? fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk) : chunk;
        co_await asio::async_write(socket, asio::buffer(wire), asio::use_awaitable);
        // Makes it likely, though not certain, that the client gets the pieces in separate reads.
        co_await pause(1ms);
    }
    if (script.hold) co_await script.hold->wait();
    // The zero-length chunk is what completes a chunked body. A body with Content-Length is
    // complete by its count, so nothing is added there whatever `finish` says.
    if (script.finish && script.chunked) {
        co_await asio::async_write(socket, asio::buffer(std::string_view("0\r\n\r\n")), asio::use_awaitable);
    }
    socket.close();
}

// A test that hangs fails instead.
asio::awaitable<Status> within_limit(asio::awaitable<Status> body) {
    auto timer = asio::steady_timer(co_await asio::this_coro::executor, 20s);
    // The operator cancels the loser, and the index tells who won: 0 for the body, 1 for the
    // timer. A failed Status is still a result and wins at once. An exception is not, so a body
    // that throws is reported as timed out after the 20 seconds.
    auto done = co_await (std::move(body) || timer.async_wait(asio::use_awaitable));
    if (done.index() == 1) co_return fail("timed out");
    co_return std::get<0>(done);
}

// Filled in by script_body and read after block_on returns. On a refused stream `request_head`
// stays empty, as script_body leaves before copying it.
struct Outcome {
    std::string request_head;
    std::vector<std::string> events; // as JSON
    std::string error;               // the stream was refused
};

asio::awaitable<Status> script_body(fs::path socket, Script script, std::shared_ptr<Outcome> out) {
    auto executor = co_await asio::this_coro::executor;
    // The constructor binds and listens, so a connection made before serve_script reaches its
    // accept waits in the queue instead of being turned away.
    auto acceptor = std::make_shared<Protocol::acceptor>(executor, Protocol::endpoint(socket.native()));
    auto head = std::make_shared<std::string>();
    asio::co_spawn(executor, serve_script(acceptor, script, head), asio::detached);
    auto reader = co_await event_stream(socket);
    if (!reader) {
        // A refusal is a result some tests look for, so it goes into the outcome and the run
        // itself still succeeds.
        out->error = reader.error().text();
        co_return Status{};
    }
    while (true) {
        auto event = co_await next_server_event(*reader);
        if (!event) break;
        out->events.push_back(json_of(*event));
        // The rest is only sent once the client has seen the first event.
        if (script.hold) script.hold->notify_one();
    }
    // Asking again after the end must give nothing again, without reading from the finished
    // connection.
    if (co_await next_server_event(*reader)) co_return fail("an event after the end");
    out->request_head = *head;
    co_return Status{};
}

// The folder is declared before the runtime, so it is destroyed after it, once the runtime no
// longer uses the socket inside. Capturing by reference is fine because block_on returns only when
// the body is done.
Outcome run_script(Script script) {
    wyvel::testing::TempFolder dir;
    Runtime rt(2);
    auto out = std::make_shared<Outcome>();
    auto status = rt.block_on([&] { return within_limit(script_body(dir.path() / "wyveld.sock", script, out)); });
    EXPECT_TRUE(status.has_value()) << status.error().message();
    return *out;
}

using Events = std::vector<std::string>;

// The head is matched byte for byte, including the case of the header names.
TEST(EventReader, AsksForTheStreamWithHostAndAccept) {
    auto out = run_script({.chunks = {"data: " + tasks("a") + "\n\n"}});
    EXPECT_EQ(out.events, Events{tasks("a")});
    EXPECT_TRUE(out.request_head.starts_with("GET /v1/events HTTP/1.1\r\n")) << out.request_head;
    EXPECT_NE(out.request_head.find("Host: wyveld\r\n"), std::string::npos) << out.request_head;
    EXPECT_NE(out.request_head.find("Accept: text/event-stream\r\n"), std::string::npos) << out.request_head;
}

TEST(EventReader, BlockAndDataLineRules) {
    const std::string a = tasks("a"), b = tasks("b");
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        Events want;
    };
    // In the first case the two line feeds come in separate chunks, so the search has to step back
    // over the last byte already held. With CR LF pairs alone no two line feeds ever touch, and
    // the text is dropped at the end; one extra line feed completes the block, and both lines are
    // read without their CR. U+200B is not in the reader's list of white space, so it stays in
    // front of the JSON and the line doesn't read as an event.
    const Case cases[] = {
        {"a block split across chunks waits for its end",
         {"event: tasks\nda", "ta: " + a.substr(0, 10), a.substr(10) + "\n", "\n"},
         {a}},
        {"several blocks in one chunk", {"data: " + a + "\n\ndata: " + b + "\n\n"}, {a, b}},
        {"two data lines in one block are two events", {"event: tasks\ndata: " + a + "\ndata: " + b + "\n\n"}, {a, b}},
        {"an invalid line is skipped, the next one kept", {"data: {nope\ndata: " + b + "\n\n"}, {b}},
        {"unknown type skipped", {"data: {\"type\":\"later\"}\n\ndata: " + a + "\n\n"}, {a}},
        {"data: alone is dropped", {"data:\n\ndata:   \ndata: " + a + "\n\n"}, {a}},
        {"comments, names and ids are ignored", {":\n\n: hi\nid: 4\nevent: x\nretry: 5\n\n"}, {}},
        {"no space after the colon", {"data:" + a + "\n\n"}, {a}},
        {"unicode white space trimmed", {"data:\u00a0\u3000" + a + " \u2003\t\n\n"}, {a}},
        {"white space inside the line is not trimmed", {"data: \u200b" + a + "\n\n"}, {}},
        {"CR LF pairs do not end a block", {"data: " + a + "\r\n\r\ndata: " + b + "\r\n\r\n"}, {}},
        {"CR LF lines are read once the block ends", {"data: " + a + "\r\n\r\ndata: " + b + "\r\n", "\n"}, {a, b}},
        {"an unfinished block at the end is discarded", {"data: " + a + "\n\ndata: " + b + "\n"}, {a}},
        {"a character split between chunks arrives whole",
         {"data: {\"type\":\"notice\",\"text\":\"caf\xC3", "\xA9\"}\n\n"},
         {"{\"type\":\"notice\",\"text\":\"caf\xC3\xA9\"}"}},
        {"bad UTF-8 is replaced, not refused",
         {"data: {\"type\":\"notice\",\"text\":\"x\xFF\"}\n\n"},
         {"{\"type\":\"notice\",\"text\":\"x\xEF\xBF\xBD\"}"}},
    };
    for (const auto& c : cases) {
        // Names the case in a failure, as all of them share the one EXPECT below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_script({.chunks = c.chunks}).events, c.want);
    }
}

TEST(EventReader, AStreamRefusedIsAnErrorAndAPlainBodyIsReadAlike) {
    // In the expected text the first "Not Found" is the phrase for 404, the second is the body, 9
    // bytes as the head says.
    auto out = run_script({.head = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\n", .chunks = {"Not Found"},
                           .chunked = false});
    EXPECT_EQ(out.error, "404 Not Found: Not Found");
    // An object whose only member is a string `error` gives that message alone, without the
    // status.
    out = run_script({.head = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 26\r\n\r\n",
                      .chunks = {R"({"error":"Shutting down."})"},
                      .chunked = false});
    EXPECT_EQ(out.error, "Shutting down.");
    // A body of known length goes through the same block reading as a chunked one, and its end is
    // the end of the stream.
    std::string body = "data: " + tasks("a") + "\n\n";
    out = run_script({.head = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", body.size()),
                      .chunks = {body},
                      .chunked = false});
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.events, Events{tasks("a")});
}

TEST(EventReader, EventsArriveAsTheyComeAndACutConnectionEndsTheStream) {
    // The server sends the second event only after the client has the first, then cuts the
    // connection mid-body; a reader that waited for the whole body would time out.
    auto hold = std::make_shared<Notify>();
    // Without the last chunk, the close makes the next read fail. The reader turns that into the
    // end of the stream, not an error, and `hold` keeps the close back until the first event has
    // been handed out.
    auto out = run_script({.chunks = {"data: " + tasks("a") + "\n\n"}, .finish = false, .hold = hold});
    EXPECT_EQ(out.events, Events{tasks("a")});
}

TEST(EventReader, OversizedBlockIsSkippedAndReadingGoesOn) {
    std::vector<std::string> chunks{"data: " + tasks("a") + "\n\ndata: \"" + std::string(1000, 'x')};
    // The first chunk leaves 1007 bytes of the open block behind, so the 8 MiB limit is crossed
    // within the 128th of these; the rest is dropped unread.
    for (int i = 0; i < 144; ++i) chunks.push_back(std::string(64 * 1024, 'x')); // 9 MiB, past the limit
    // Splitting the two line feeds checks that the reader remembers a trailing one while skipping.
    // Otherwise it would miss the end of the long block and lose the event after it.
    chunks.push_back("\n");
    chunks.push_back("\ndata: " + tasks("b") + "\n\n");
    auto out = run_script({.chunks = chunks});
    EXPECT_EQ(out.events, (Events{tasks("a"), tasks("b")}));
}

// Subscribes before the answer exists, so once a client has the head, later events have a
// subscriber.
asio::awaitable<api::Response> serve_events(std::shared_ptr<api::EventChannel> channel) {
    co_return api::serve_event_stream(channel->subscribe());
}

asio::awaitable<Status> daemon_body(fs::path socket, std::shared_ptr<api::EventChannel> channel,
                                    std::shared_ptr<Events> out) {
    auto reader = co_await event_stream(socket);
    if (!reader) co_return fail(reader.error().debug());
    // Sent only after event_stream has returned, when the route has subscribed.
    channel->send(api::TasksEvent{"shop"});
    channel->send(api::CallSentEvent{"shop", 3, std::nullopt, 502});
    for (int i = 0; i < 2; ++i) {
        auto event = co_await next_server_event(*reader);
        if (!event) co_return fail("the stream ended early");
        out->push_back(json_of(*event));
    }
    channel->close(); // as the daemon does when it stops
    if (co_await next_server_event(*reader)) co_return fail("an event after the channel closed");
    co_return Status{};
}

TEST(EventReader, FollowsTheDaemonsEventsUntilItStops) {
    wyvel::testing::TempFolder dir;
    Runtime rt(2);
    // The daemon's event route, over a channel of the test's own.
    auto channel = std::make_shared<api::EventChannel>(16);
    auto router = std::make_shared<api::Router>(nullptr);
    // The lambda is no coroutine itself: it passes its channel by value to serve_events, whose
    // frame then holds a copy of its own.
    router->add(api::http::verb::get, "/v1/events", [channel](api::Call) { return serve_events(channel); });
    auto socket = dir.path() / "run" / "wyveld.sock";
    auto server = api::ApiServer::open(rt.executor(), socket, router);
    // An ASSERT, because the server is dereferenced right after.
    ASSERT_TRUE(server.has_value()) << server.error().message();
    (*server)->start();
    auto events = std::make_shared<Events>();
    auto status = rt.block_on([&] { return within_limit(daemon_body(socket, channel, events)); });
    (*server)->stop();
    // Checked after stop(), as a failed ASSERT returns from the test at once and would skip it.
    ASSERT_TRUE(status.has_value()) << status.error().message();
    // An empty `call` is written as null, not left out.
    EXPECT_EQ(*events, (Events{R"({"type":"tasks","site":"shop"})",
                               R"({"type":"callSent","site":"shop","id":3,"call":null,"status":502})"}));
}

// The folder exists but holds no socket, so connecting fails. The default EventReader has no
// state, and next_server_event must return nothing for it without touching a connection.
asio::awaitable<Status> not_running_body(fs::path socket) {
    auto reader = co_await event_stream(socket);
    if (reader) co_return fail("connected to nothing");
    if (reader.error().kind != ClientError::Kind::not_running) co_return fail(reader.error().debug());
    if (co_await next_server_event(EventReader{})) co_return fail("an empty reader gave an event");
    co_return Status{};
}

TEST(EventReader, NoDaemonIsNotRunning) {
    wyvel::testing::TempFolder dir;
    Runtime rt(1);
    auto status = rt.block_on([&] { return not_running_body(dir.path() / "wyveld.sock"); });
    EXPECT_TRUE(status.has_value()) << status.error().message();
}

} // namespace
} // namespace wyvel::client
