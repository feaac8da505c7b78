/*
 * Serves an OpenAI-style completion API on a loopback port. start_model_endpoint brings the
 * listener in line with the setting: it binds the port and spawns endpoint_accept_loop, or closes
 * the listener with its connections. An accepted socket gets its own serve_endpoint_connection
 * coroutine, which checks access before it reads a body and then routes the request. A completion
 * takes the single slot, and complete_handler spawns the generation as a separate task that
 * reports through an EventQueue and an Outcome. The result goes out as one JSON reply, or chunk by
 * chunk through write_stream.
 */
#include "core/models/endpoint.hpp"

#include "core/base/async/connection_gate.hpp"
#include "core/base/async/io_pool.hpp"
#include "core/base/log.hpp"
#include "core/base/notify.hpp"
#include "core/config/ai_settings.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/models/chosen_model.hpp"
#include "core/models/completion_request.hpp"
#include "core/models/endpoint_access.hpp"
#include "core/models/endpoint_key.hpp"
#include "core/models/helper_session.hpp"
#include "core/models/models_of.hpp"
#include "core/ports/loopback_listener.hpp"
#include "core/ports/port_owner.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>

namespace wyvel::models {

namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// One accepted connection, as turning the endpoint off sees it. Its flags are touched only on the
// connection's own loop.
struct EndpointConnection {
    explicit EndpointConnection(tcp::socket s) : stream(std::move(s)) {}
    boost::beast::tcp_stream stream;
    // True from the moment a head was read, or refused with an answer, until the loop comes back
    // for the next request. close_all closes the socket at once only while this is false.
    bool answering = false;
    // Looked at between requests, so a connection that was answering when the endpoint went off
    // ends there instead of reading another head.
    bool closing = false;
};

// The connections a listener accepted. Turning the endpoint off ends them with it: one waiting for
// its next request closes at once, one being answered once its answer is written.
struct EndpointConnections {
    // Guards `closed` and `open` together. A connection is either listed before close_all takes
    // the list, or refused by add; it can't slip in between and be missed.
    std::mutex lock;
    bool closed = false;
    // Weak, since the connection's coroutine owns it: one that has ended simply expires, and add
    // sweeps the expired entries out so the list doesn't grow with past connections.
    std::vector<std::weak_ptr<EndpointConnection>> open;

    // False once the listener is closed.
    bool add(const std::shared_ptr<EndpointConnection>& connection) {
        std::lock_guard hold(lock);
        if (closed) return false;
        std::erase_if(open, [](const auto& c) { return c.expired(); });
        open.push_back(connection);
        return true;
    }

    void close_all() {
        std::vector<std::weak_ptr<EndpointConnection>> taken;
        {
            std::lock_guard hold(lock);
            closed = true;
            // Taken out under the lock and worked through after it, so posting to other loops
            // never happens with the lock held.
            taken.swap(open);
        }
        for (auto& weak : taken) {
            auto connection = weak.lock();
            if (!connection) continue;
            auto on = connection->stream.get_executor();
            // Posted to the connection's own executor, the only place its flags and socket may be
            // touched. Closing the socket there makes the pending head read fail, and that ends
            // the coroutine.
            asio::post(on, [connection = std::move(connection)] {
                connection->closing = true;
                boost::system::error_code ignored;
                if (!connection->answering) connection->stream.socket().close(ignored);
            });
        }
    }
};

// Declared ahead because EndpointListener::close spawns it, while its body needs EndpointListener
// to be complete.
asio::awaitable<void> close_acceptor(std::shared_ptr<EndpointListener> listener);

} // namespace

struct EndpointListener {
    explicit EndpointListener(tcp::acceptor a) : acceptor(std::move(a)) {}
    // On a strand of its own, which the accept loop runs on too.
    tcp::acceptor acceptor;
    // Set when the accept loop ends for whatever reason; running() reads it from other threads,
    // hence the atomic.
    std::atomic<bool> finished{false};
    std::shared_ptr<EndpointConnections> connections = std::make_shared<EndpointConnections>();

    // Returns once the port is free again.
    static asio::awaitable<void> close(std::shared_ptr<EndpointListener> self) {
        self->connections->close_all();
        // Copied out first: `self` is moved within the co_spawn call, and the order in which its
        // arguments are evaluated isn't fixed.
        auto on = self->acceptor.get_executor();
        co_await asio::co_spawn(on, close_acceptor(std::move(self)), asio::use_awaitable);
    }
};

namespace {

// Runs on the acceptor's strand, so the close can't overlap the accept loop's own use of the
// acceptor. A pending accept then ends with operation_aborted.
asio::awaitable<void> close_acceptor(std::shared_ptr<EndpointListener> listener) {
    boost::system::error_code ignored;
    listener->acceptor.close(ignored);
    co_return;
}

constexpr std::string_view target = "wyveld";
constexpr std::size_t body_limit = 1024 * 1024;
// Caps the parser's head and also the connection's read buffer.
constexpr std::uint32_t head_limit = 64 * 1024;
// The time a client has to send a head, and again to send a body.
constexpr auto head_time = std::chrono::seconds(15);
// After a refusal, how long and how much the client may still send before the connection closes.
constexpr auto linger_time = std::chrono::seconds(2);
constexpr std::size_t linger_bytes = 2 * body_limit;

using Answer = http::response<http::string_body>;

Answer json_answer(http::status status, const nlohmann::json& body) {
    Answer a{status, 11};
    a.set(http::field::content_type, "application/json");
    // Bytes that aren't valid UTF-8 are replaced; the default handler would throw from dump and
    // the client would get no answer.
    a.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return a;
}

Answer error_answer(http::status status, std::string_view message, std::string_view type) {
    return json_answer(status, endpoint_error(message, type));
}

Answer plain_answer(http::status status, std::string text) {
    Answer a{status, 11};
    a.set(http::field::content_type, "text/plain; charset=utf-8");
    a.body() = std::move(text);
    return a;
}

// The headers as the access rules see them. A value with a byte other than a tab or 32 to 126
// drops the whole field, so a key with an accented letter in it counts as a header that wasn't
// sent.
HeaderView header_view(const http::request_parser<http::string_body>& parser) {
    HeaderView view;
    for (const auto& field : parser.get()) {
        const auto value = field.value();
        bool visible = true;
        for (char c : value) {
            const auto u = static_cast<unsigned char>(c);
            if (!(u == '\t' || (u >= 32 && u <= 126))) {
                visible = false;
                break;
            }
        }
        if (visible) view.emplace_back(std::string(field.name_string()), std::string(value));
    }
    return view;
}

std::int64_t unix_seconds() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which is raised to 0.
    return s < 0 ? 0 : s;
}

// The completion slot, given back when the last holder lets go.
struct Permit {
    explicit Permit(std::shared_ptr<engine::Engine> e) : engine(std::move(e)) {}
    // Not copyable, so the slot is given back once per taking. A second release could free a slot
    // that another request has taken since.
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { models_of(*engine)->endpoint_slot.store(false); }
    // Held strongly, so the models state that the destructor writes to is still there.
    std::shared_ptr<engine::Engine> engine;
};

// What the generation task reports once the chat has ended.
struct Outcome {
    // Guards `done` and `failure`, which the generation task writes and the handler reads from
    // another executor.
    std::mutex lock;
    bool done = false;
    std::optional<std::string> failure;
    std::shared_ptr<Notify> ended = std::make_shared<Notify>();
};

// Cancels the chat when the limit passes first. Nothing stops the timer early: it sleeps its full
// time even after a quick answer, and `finished` then makes it leave without touching the token.
// timed_out is set before the cancel so the task can tell this ending from a client's.
asio::awaitable<void> answer_timer(CancelToken token, std::chrono::milliseconds limit,
                                   std::shared_ptr<std::atomic<bool>> timed_out, std::shared_ptr<std::atomic<bool>> finished) {
    co_await sleep_for(limit);
    if (finished->load()) co_return;
    timed_out->store(true);
    token.cancel();
}

// Runs the chat to its end whether or not the client is still there, holding the permit
// throughout. The slot is thus free only when the helper has finished with this chat, not when the
// connection goes away.
asio::awaitable<void> endpoint_generation_task(std::shared_ptr<Permit> permit, ModelChat chat,
                                               std::shared_ptr<EventQueue> events, CancelToken token,
                                               std::shared_ptr<Outcome> outcome) {
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto executor = co_await asio::this_coro::executor;
    const auto limit = models_of(*permit->engine)->answer_limit;
    asio::co_spawn(executor, answer_timer(token, limit, timed_out, finished), asio::detached);
    std::optional<std::string> failure;
    try {
        failure = co_await run_model_chat(permit->engine, std::move(chat), events, token);
    } catch (const std::exception& e) {
        // The chat may have thrown before it closed the queue; a reader waiting on next() would
        // then wait for good.
        events->close();
        failure = std::string(e.what());
    }
    finished->store(true);
    // Replaces whatever the cancelled chat reported, since the reason the user should see is the
    // time limit.
    if (timed_out->load()) failure = std::string("The answer took too long.");
    {
        std::lock_guard hold(outcome->lock);
        outcome->done = true;
        outcome->failure = failure;
    }
    // Comes after `done` is set, so a waiter that wakes and looks finds the outcome in place.
    outcome->ended->notify_waiters();
    outcome->ended->notify_one();
    permit.reset();
}

// The single choice of an unstreamed answer. A message without string content gives an empty text,
// and a finish other than "length" is reported as "stop", so clients see only those two values.
nlohmann::json choice_of(bool chat, const DoneEvent& done) {
    const std::string content =
        done.message.is_object() && done.message.contains("content") && done.message["content"].is_string()
            ? done.message["content"].get<std::string>()
            : std::string();
    const std::string finish = done.finish == "length" ? "length" : "stop";
    nlohmann::json choice = {{"finish_reason", finish}, {"index", 0}};
    if (chat) choice["message"] = {{"content", content}, {"role", "assistant"}};
    else choice["text"] = content;
    return choice;
}

// What stays the same through the chunks of one stream, so the client can tell that they belong
// together.
struct Ids {
    std::string id;
    std::int64_t created = 0;
    std::string model;
    bool chat = true;
};

// The envelope of one streamed piece. A chat piece has its own object name, while a text piece is
// called text_completion just like the unstreamed answer.
nlohmann::json chunk(const Ids& ids, nlohmann::json choice) {
    return {{"choices", nlohmann::json::array({std::move(choice)})},
            {"created", ids.created},
            {"id", ids.id},
            {"model", ids.model},
            {"object", ids.chat ? "chat.completion.chunk" : "text_completion"}};
}

// One server-sent event. The dump has no indent and JSON escapes line feeds inside strings, so the
// value stays on one data line; the empty line after it ends the event.
std::string sse(const nlohmann::json& value) {
    return "data: " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

// One piece of a chunked body, its length in hex without the line ends: "hello" becomes
// "5\r\nhello\r\n", and 26 bytes start with "1a". Empty data would come out as "0\r\n\r\n", which
// is the mark for the end of the body, so callers pass only non-empty text.
std::string http_chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

// A streamed answer, started: the slot and the chat run in the generation task.
struct Stream {
    Ids ids;
    std::shared_ptr<EventQueue> events;
    // Held for as long as the stream is being written; see write_stream.
    std::shared_ptr<CancelGuard> guard;
};

using Handled = std::variant<Answer, Stream>;

// Gives a finished Answer, or a Stream for the caller to write. The body is read and judged before
// the slot is taken, so a malformed request gets its 400 even while another answer is running.
asio::awaitable<Handled> complete_handler(std::weak_ptr<engine::Engine> weak, bool chat, std::string body) {
    auto engine = weak.lock();
    if (!engine) co_return error_answer(http::status::service_unavailable, "Quenlo is stopping.", "unavailable");
    auto read = read_completion(body);
    if (auto* text = std::get_if<std::string>(&read))
        co_return error_answer(http::status::bad_request, *text, "invalid_request_error");
    const auto& completion = std::get<Completion>(read);
    auto input = read_endpoint_messages(completion, chat);
    if (auto* text = std::get_if<std::string>(&input))
        co_return error_answer(http::status::bad_request, *text, "invalid_request_error");
    auto& models = *models_of(*engine);
    bool expected = false;
    // Exchanged in one step, so of two requests arriving together exactly one gets the slot and
    // the other is told to try again.
    if (!models.endpoint_slot.compare_exchange_strong(expected, true))
        co_return error_answer(http::status::too_many_requests,
                               "Quenlo's model is answering another request. Try again in a moment.", "rate_limit_error");
    // Made straight after the slot is won: the early returns below then give it back without a
    // line of their own.
    auto permit = std::make_shared<Permit>(engine);
    // The slot covers only this endpoint's requests; the helper can also be busy for a reason
    // outside it.
    if (model_helper_busy(*engine))
        co_return error_answer(http::status::too_many_requests, "Quenlo's model is busy. Try again in a moment.",
                               "rate_limit_error");
    const auto phase = model_helper_status(*engine).phase;
    if (phase == "starting" || phase == "loading")
        co_return error_answer(http::status::service_unavailable, "The model is loading. Try again in a moment.",
                               "unavailable");
    auto model = co_await endpoint_model_file(engine);
    if (auto* text = std::get_if<std::string>(&model))
        co_return error_answer(http::status::service_unavailable, endpoint_model_error_text(*text), "unavailable");
    auto& chosen = std::get<EndpointModel>(model);
    auto& chat_input = std::get<ChatInput>(input);

    CancelToken token;
    {
        // Shares this answer's token through the models state, replacing the one of the answer
        // before.
        std::lock_guard hold(models.endpoint_stop_lock);
        models.endpoint_stop = token;
    }
    auto events = std::make_shared<EventQueue>();
    auto outcome = std::make_shared<Outcome>();
    ModelChat run{.model = chosen.load, .request = std::move(chat_input.request), .max_tokens = chat_input.max_tokens,
                  .room = Room::fit, .sampling = chat_input.sampling};
    auto executor = co_await asio::this_coro::executor;
    // Spawned off the connection's coroutine and detached, with the permit moved in, so the chat
    // and the slot don't depend on how long this handler lives.
    asio::co_spawn(unstranded(executor), endpoint_generation_task(std::move(permit), std::move(run), events, token, outcome),
                   asio::detached);
    Ids ids;
    ids.created = unix_seconds();
    ids.id = fmt::format("wyvel-{}", ids.created);
    ids.model = chosen.name;
    ids.chat = chat;
    // Dropping the last copy cancels the chat. Unstreamed, it lives in this coroutine's frame;
    // streamed, it travels with the Stream to the writer.
    auto guard = std::make_shared<CancelGuard>(token);
    if (completion.stream) co_return Stream{std::move(ids), events, guard};

    std::optional<DoneEvent> last;
    // Reads the queue to its end. Deltas are dropped, since the done event carries the whole
    // message.
    for (;;) {
        auto event = co_await events->next();
        if (!event) break;
        if (auto* done = std::get_if<DoneEvent>(&*event)) last = std::move(*done);
    }
    // The queue can end before the task has filled in the outcome, so the failure isn't read until
    // `done` is seen. The check is repeated after a wake, which alone proves nothing.
    for (;;) {
        {
            std::lock_guard hold(outcome->lock);
            if (outcome->done) break;
        }
        co_await outcome->ended->wait();
    }
    // A done event wins over a reported failure: if the full message arrived, the client gets it.
    // The token total is added in 64 bits.
    if (last) {
        nlohmann::json answer = {{"choices", nlohmann::json::array({choice_of(chat, *last)})},
                                 {"created", ids.created},
                                 {"id", ids.id},
                                 {"model", ids.model},
                                 {"object", chat ? "chat.completion" : "text_completion"},
                                 {"usage",
                                  {{"completion_tokens", last->usage.generated_tokens},
                                   {"prompt_tokens", last->usage.prompt_tokens},
                                   {"total_tokens", static_cast<std::uint64_t>(last->usage.prompt_tokens) +
                                                        last->usage.generated_tokens}}}};
        co_return json_answer(http::status::ok, answer);
    }
    std::string failure;
    {
        std::lock_guard hold(outcome->lock);
        // The chat ended with neither a done event nor a reason.
        failure = outcome->failure.value_or("The model stopped without an answer.");
    }
    co_return error_answer(http::status::service_unavailable, endpoint_model_error_text(failure), "unavailable");
}

asio::awaitable<Answer> list_models_handler(std::weak_ptr<engine::Engine> weak) {
    auto engine = weak.lock();
    if (!engine) co_return error_answer(http::status::service_unavailable, "Quenlo is stopping.", "unavailable");
    auto model = co_await endpoint_model_file(engine);
    if (auto* text = std::get_if<std::string>(&model))
        co_return error_answer(http::status::service_unavailable, endpoint_model_error_text(*text), "unavailable");
    // The list has one entry, the model the endpoint would load, under the same name that
    // completions give.
    nlohmann::json entry = {{"created", 0}, {"id", std::get<EndpointModel>(model).name}, {"object", "model"},
                            {"owned_by", "wyvel"}};
    co_return json_answer(http::status::ok, {{"data", nlohmann::json::array({entry})}, {"object", "list"}});
}

asio::awaitable<bool> write_all(boost::beast::tcp_stream& stream, std::string bytes) {
    // The deadline set for reading the request would otherwise still run and cut off an answer
    // that took longer to generate. `bytes` is taken by value so the buffer lasts until the write
    // is over.
    stream.expires_never();
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

asio::awaitable<bool> write_answer(boost::beast::tcp_stream& stream, Answer answer, bool keep) {
    answer.version(11);
    answer.keep_alive(keep);
    // Sets Content-Length from the body, which a client on a kept connection needs to find where
    // this answer ends.
    answer.prepare_payload();
    stream.expires_never();
    auto [ec, n] = co_await http::async_write(stream, answer, asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

// Writes the event stream as the chat's events come; a client that goes away drops the guard,
// which asks the helper to stop.
asio::awaitable<bool> write_stream(boost::beast::tcp_stream& stream, Stream s, bool keep) {
    // Written by hand since the body's length isn't known yet. The 200 goes out before the chat's
    // first event, so a later failure can only be told inside the stream.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                       "Transfer-Encoding: chunked\r\n";
    head += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (s.ids.chat) {
        // The first chat piece names the role with empty content; the pieces that follow carry
        // content alone.
        head += http_chunk(sse(chunk(s.ids, {{"delta", {{"content", ""}, {"role", "assistant"}}},
                                             {"finish_reason", nullptr},
                                             {"index", 0}})));
    }
    if (!co_await write_all(stream, std::move(head))) co_return false;
    for (;;) {
        auto event = co_await s.events->next();
        // The queue ended without a done event. The client still gets an error event, [DONE] and
        // the closing chunk, so the body is complete and the connection can be used again.
        if (!event) {
            const auto end = sse(endpoint_error("The model stopped.", "unavailable")) + "data: [DONE]\n\n";
            co_return co_await write_all(stream, http_chunk(end) + "0\r\n\r\n");
        }
        if (auto* delta = std::get_if<DeltaEvent>(&*event)) {
            // Deltas that carry something other than content text are passed over.
            if (!delta->delta.is_object() || !delta->delta.contains("content") || !delta->delta["content"].is_string())
                continue;
            const auto text = delta->delta["content"].get<std::string>();
            if (text.empty()) continue;
            nlohmann::json choice = {{"finish_reason", nullptr}, {"index", 0}};
            if (s.ids.chat) choice["delta"] = {{"content", text}};
            else choice["text"] = text;
            if (!co_await write_all(stream, http_chunk(sse(chunk(s.ids, std::move(choice)))))) co_return false;
        } else if (auto* done = std::get_if<DoneEvent>(&*event)) {
            const std::string finish = done->finish == "length" ? "length" : "stop";
            nlohmann::json choice = {{"finish_reason", finish}, {"index", 0}};
            if (s.ids.chat) choice["delta"] = nlohmann::json::object();
            else choice["text"] = "";
            const auto end = sse(chunk(s.ids, std::move(choice))) + "data: [DONE]\n\n";
            // The zero-length chunk ends the body; without it the client would go on waiting, and
            // a next answer on this connection would be taken for part of this one.
            co_return co_await write_all(stream, http_chunk(end) + "0\r\n\r\n");
        }
    }
}

// Reads on for a moment before closing: a connection closed with unread bytes is reset, and the
// client may then lose the answer it was just sent.
asio::awaitable<void> close_after_refusal(boost::beast::tcp_stream& stream) {
    boost::system::error_code ec;
    // Ends the sending side first, so the client sees the answer is complete while its own bytes
    // are still being read.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    // Set once, before the loop, so two seconds cover the reads together and a client that
    // trickles bytes can't stretch it.
    stream.expires_after(linger_time);
    std::array<char, 16 * 1024> scratch{};
    for (std::size_t read = 0; read < linger_bytes;) {
        auto [rec, n] = co_await stream.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
        if (rec) break;
        read += n;
    }
    stream.socket().close(ec);
}

// The answer to a request head the parser refused; none when the client went away or was too slow.
std::optional<Answer> head_refusal(const boost::system::error_code& ec) {
    // error_code values mean something only within their category. A timeout or a reset comes from
    // another one and must not be cast to http::error, so it gets no answer.
    if (ec.category() != http::make_error_code(http::error::bad_method).category()) return std::nullopt;
    switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::need_more:
    case http::error::need_buffer:
    case http::error::stale_parser:
    case http::error::short_read:
        return std::nullopt;
    // The read buffer has the same cap as the parser's head, so an oversized head can show up as
    // either error.
    case http::error::header_limit:
    case http::error::buffer_overflow:
        return plain_answer(http::status::request_header_fields_too_large, "The request's head is over 64 KiB.");
    default:
        return plain_answer(http::status::bad_request, "The request couldn't be read: " + ec.message());
    }
}

asio::awaitable<void> serve_endpoint_connection(tcp::socket socket, std::weak_ptr<engine::Engine> weak,
                                                std::uint16_t port, std::shared_ptr<EndpointConnections> connections,
                                                ConnectionGate::Seat seat) {
    auto connection = std::make_shared<EndpointConnection>(std::move(socket));
    // The endpoint was turned off between the accept and this point; returning destroys the
    // socket.
    if (!connections->add(connection)) co_return;
    auto& stream = connection->stream;
    // Gives the gate a way to close this stream. The lambda holds a reference into `connection`,
    // which is declared earlier and so outlives `closable`.
    auto closable = seat.closable(stream.get_executor(), [&stream] { stream.close(); });
    // Kept across requests: a client may send the next one early, and bytes read past the end of
    // this one wait here for the next round.
    boost::beast::flat_buffer buffer(head_limit);
    for (;;) {
        if (connection->closing) co_return;
        connection->answering = false;
        // A parser reads a single message, so a request gets a fresh one.
        http::request_parser<http::string_body> parser;
        parser.header_limit(head_limit);
        // The length is judged once the request has passed the access rules.
        parser.body_limit(boost::none);
        stream.expires_after(seat.wait_limit(head_time));
        seat.waiting();
        auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            // The client closed between requests, the usual end of a kept connection and not worth
            // a log line.
            if (ec == http::error::end_of_stream) co_return;
            log::debug(target, "a model endpoint connection ended", {{"error", ec.message()}});
            if (auto refusal = head_refusal(ec); refusal && !connection->closing) {
                connection->answering = true;
                if (co_await write_answer(stream, std::move(*refusal), false)) co_await close_after_refusal(stream);
            }
            co_return;
        }
        connection->answering = true;
        seat.working();
        const auto& head = parser.get();
        // The client's wish from its head; it can only be turned to false further down.
        bool keep = head.keep_alive();
        const bool has_body = parser.content_length().value_or(0) > 0 || parser.chunked();

        std::optional<Answer> refusal;
        {
            // The engine is locked just for the key check and let go before the body is read, so a
            // slow client doesn't keep it alive. The handlers lock it again and answer 503 if it
            // has gone.
            auto engine = weak.lock();
            if (!engine) {
                refusal = error_answer(http::status::service_unavailable, "Quenlo is stopping.", "unavailable");
            } else {
                // Asked for on each request rather than once per connection, so a kept connection
                // is judged by the key as it is read now.
                auto key = read_endpoint_key(*engine);
                engine.reset();
                if (!key) {
                    refusal = error_answer(http::status::service_unavailable, "Quenlo couldn't read its key.", "unavailable");
                } else {
                    auto access = endpoint_request_allowed(header_view(parser), port, *key);
                    if (auto* f = std::get_if<Forbidden>(&access))
                        refusal = error_answer(http::status::forbidden, f->message, "forbidden");
                    else if (std::holds_alternative<BadKey>(access))
                        refusal = error_answer(http::status::unauthorized, bad_key_text, "invalid_api_key");
                    else
                        seat.proven();
                }
            }
        }
        std::string path(head.target());
        // The query is cut off before routing: "/v1/models?limit=5" is matched as "/v1/models".
        if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
        const auto method = head.method();
        const bool models_path = path == "/v1/models";
        const bool chat_path = path == "/v1/chat/completions";
        const bool text_path = path == "/v1/completions";

        if (!refusal && (chat_path || text_path) && method == http::verb::post) {
            boost::system::error_code bec;
            // A declared length over 1 MiB is refused before any more is read. A chunked body
            // declares none, so the parser's limit set below catches it as it grows.
            if (parser.content_length().value_or(0) > body_limit) {
                bec = http::error::body_limit;
            } else {
                parser.body_limit(body_limit);
                // A new deadline for the body as a whole; the time the head took doesn't count
                // against it.
                stream.expires_after(head_time);
                auto [read_ec, bn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
                bec = read_ec;
            }
            if (bec) {
                auto answer = bec == http::error::body_limit
                                  ? plain_answer(http::status::payload_too_large,
                                                 "Failed to buffer the request body: length limit exceeded")
                                  : plain_answer(http::status::bad_request, "Failed to buffer the request body: " + bec.message());
                // The rest of the body may still be on its way, so the connection can't be used
                // again and is closed the lingering way.
                if (co_await write_answer(stream, std::move(answer), false)) co_await close_after_refusal(stream);
                co_return;
            }
            std::string body = std::move(parser.get().body());
            auto handled = co_await complete_handler(weak, chat_path, std::move(body));
            bool written = false;
            if (auto* answer = std::get_if<Answer>(&handled)) written = co_await write_answer(stream, std::move(*answer), keep);
            else written = co_await write_stream(stream, std::move(std::get<Stream>(handled)), keep);
            // A failed write means the client is gone or the stream broke off midway, and nothing
            // more can be sent on it.
            if (!written || !keep) co_return;
            continue;
        }

        // Routes that read no body: an unread body ends the connection after the answer.
        if (has_body) keep = false;
        Answer answer;
        if (refusal) {
            answer = std::move(*refusal);
        } else if (models_path && (method == http::verb::get || method == http::verb::head)) {
            answer = co_await list_models_handler(weak);
            if (method == http::verb::head) {
                // HEAD reports the length GET would send. The length is taken from the real body,
                // the body emptied, and the header then set back to that number.
                answer.prepare_payload();
                const auto length = answer.body().size();
                answer.body().clear();
                answer.content_length(length);
            }
        } else if (models_path || chat_path || text_path) {
            // The path exists but not with this method; Allow names the ones it takes.
            answer = Answer{http::status::method_not_allowed, 11};
            answer.set(http::field::allow, models_path ? "GET,HEAD" : "POST");
        } else {
            answer = error_answer(http::status::not_found, not_found_text, "not_found");
        }
        // Not sent through write_answer, whose prepare_payload would set the length anew from the
        // emptied body, to 0. With split on, the serializer writes the header alone.
        if (method == http::verb::head && models_path && !refusal) {
            answer.version(11);
            answer.keep_alive(keep);
            stream.expires_never();
            http::response_serializer<http::string_body> sr(answer);
            sr.split(true);
            auto [hec, hn] = co_await http::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
            if (hec || !keep) co_return;
            continue;
        }
        if (!co_await write_answer(stream, std::move(answer), keep)) co_return;
        if (!keep) {
            // Only an unread body calls for lingering; without one there is nothing left that
            // would reset the connection.
            if (has_body) co_await close_after_refusal(stream);
            co_return;
        }
    }
}

constexpr std::size_t endpoint_connection_cap = 256;

asio::awaitable<void> endpoint_accept_loop(std::shared_ptr<EndpointListener> listener, std::weak_ptr<engine::Engine> weak,
                                           std::uint16_t port) {
    // A destructor, so the flag is set on any way out of the coroutine, an exception included. A
    // later start_model_endpoint then sees that nothing is running and binds again.
    struct Finished {
        EndpointListener& l;
        ~Finished() { l.finished = true; }
    } finished{*listener};
    // Editors and scripts keep a few connections; a flood waits in the listen queue instead of
    // taking the descriptors every listener shares, and a queued client takes the seat of an idle
    // one that never showed the key.
    auto gate = ConnectionGate::make(endpoint_connection_cap);
    while (listener->acceptor.is_open()) {
        // The seat comes before the accept: at the cap, a new client isn't accepted until a seat
        // is free.
        auto seat = co_await ConnectionGate::enter_for(gate, listener->acceptor);
        if (!seat) co_return;
        // The socket is made on one of the connection loops, not on the acceptor's strand, so
        // serving a request doesn't hold up accepting.
        auto [ec, socket] = co_await listener->acceptor.async_accept(wyvel::connection_loops().next(),
                                                                     asio::as_tuple(asio::use_awaitable));
        // The second test covers a close that came just as an accept succeeded.
        if (ec == asio::error::operation_aborted || !listener->acceptor.is_open()) co_return;
        if (ec) {
            log::debug(target, "the model endpoint couldn't accept", {{"error", ec.message()}});
            // An error such as running out of descriptors tends to last; without the pause the
            // loop would spin on it.
            co_await sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // Taken before the socket is moved into the coroutine's arguments.
        auto on = socket.get_executor();
        asio::co_spawn(on,
                       serve_endpoint_connection(std::move(socket), weak, port, listener->connections, std::move(seat)),
                       asio::detached);
    }
}

// A listener whose accept loop has ended counts as not running, even though endpoint_task still
// points at it.
bool running(ModelsState& models) {
    std::lock_guard hold(models.task_lock);
    return models.endpoint_task && !models.endpoint_task->finished.load();
}

} // namespace

// Brings the endpoint in line with the setting, on or off, and can be called again after any
// change. A failure isn't returned: it is logged and put into the listening state, where the views
// find it.
asio::awaitable<void> start_model_endpoint(std::shared_ptr<engine::Engine> engine) {
    auto& models = *models_of(*engine);
    // Calls run one after another, and the setting is read only once the lock is held, so the last
    // in line acts on the newest value.
    auto serial = co_await acquire_fifo(&models.start_lock, std::nullopt);
    const bool on = engine::ai_snapshot(*engine).endpoint;
    const auto port = models.endpoint_port;
    if (!on) {
        // Moved out under task_lock but closed outside it: a std::mutex must not be held across a
        // co_await, which may resume on another thread.
        std::shared_ptr<EndpointListener> stopped;
        {
            std::lock_guard hold(models.task_lock);
            stopped = std::move(models.endpoint_task);
        }
        if (stopped) co_await EndpointListener::close(std::move(stopped));
        // Comes after the close has returned, so the state doesn't say off while the port is still
        // taken.
        engine::update_listening(*engine, [port](engine::Listening& l) {
            l.endpoint = {};
            l.endpoint.port = port;
        });
        engine::emit_state_changed(*engine);
        co_return;
    }
    if (running(models)) co_return;

    std::optional<std::string> failure;
    // Read before the port is opened: with no key there is nothing to check requests against, so
    // the endpoint doesn't start.
    auto key = read_endpoint_key(*engine);
    if (!key) failure = key.error().text();
    std::optional<tcp::acceptor> bound;
    if (!failure) {
        auto executor = co_await asio::this_coro::executor;
        boost::system::error_code ec;
        // The acceptor gets a strand of its own, apart from the caller's, which the accept loop
        // and a later close share.
        bound = ports::listen_on_loopback(asio::make_strand(unstranded(executor)), port, ec);
        if (!bound) {
            const auto bind_error = ec.message();
            auto lookup = [port] { return ports::port_owner_pid(port, ports::Protocol::tcp); };
            // Looking up the owner can block, so it runs away from the event loop. It only serves
            // the message: if no owner is found, the bind error is shown instead.
            auto owner = co_await run_blocking(std::move(lookup));
            if (owner && *owner)
                failure = fmt::format("Port {} is in use by {} (process {}). Quit it, then turn this on again.", port,
                                      (*owner)->name, (*owner)->pid);
            else
                failure = fmt::format("Port {} couldn't be opened ({}).", port, bind_error);
        }
    }
    if (failure) {
        log::warn(target, "the model endpoint didn't start", {{"error", *failure}});
        engine::update_listening(*engine, [&](engine::Listening& l) {
            // `on` is the user's wish and stays true beside the error, so the views can show an
            // endpoint that is turned on but not answering.
            l.endpoint.on = true;
            l.endpoint.port = port;
            l.endpoint.error = failure;
        });
    } else {
        auto listener = std::make_shared<EndpointListener>(std::move(*bound));
        {
            std::lock_guard hold(models.task_lock);
            // Stored before the loop is spawned, so the next call finds a listener to close. It
            // takes the place of one whose loop has ended.
            models.endpoint_task = listener;
        }
        // The loop gets the engine as a weak pointer and so doesn't keep it alive; the listener is
        // shared with it and lasts as long as the loop does.
        asio::co_spawn(listener->acceptor.get_executor(), endpoint_accept_loop(listener, engine, port), asio::detached);
        log::info(target, "the model endpoint is answering on 127.0.0.1", {{"port", port}});
        engine::update_listening(*engine, [port](engine::Listening& l) {
            l.endpoint = {};
            l.endpoint.on = true;
            l.endpoint.listening = true;
            l.endpoint.port = port;
        });
    }
    engine::emit_state_changed(*engine);
}

} // namespace wyvel::models
