#include "tests/fakes/pair_daemon/fake_pair_daemon.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace wyvel::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Protocol = asio::local::stream_protocol;
using Socket = beast::websocket::stream<Protocol::socket>;

// One named endpoint, created on first use of its name by map lookup, so it can hold queued texts
// or a peer before it has an acceptor. Null `socket` means no websocket session.
struct Side {
    std::optional<std::string> start;
    std::string peer;  // the side its signals go to
    std::vector<std::string> reports;
    std::vector<std::string> requests;
    std::shared_ptr<Socket> socket;
    std::deque<std::string> outgoing;
    // True from the moment a writer is posted until it stops; keeps two writes from overlapping on
    // one websocket, which Beast forbids.
    bool writing = false;
    std::unique_ptr<Protocol::acceptor> acceptor;
};

struct FakePairDaemon::State {
    // Declared first so it is destroyed last: the sockets and acceptors in `sides` need their
    // context when they close.
    asio::io_context io;
    asio::strand<asio::io_context::executor_type> strand{io.get_executor()};
    // Keeps io.run() from returning while there is no side to serve yet.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    mutable std::mutex lock;
    std::map<std::string, Side> sides;
    std::function<nlohmann::json(nlohmann::json)> edit;
    std::thread runner;
};

namespace {

using State = FakePairDaemon::State;

// Drains one side's queue, one text at a time. The local `socket` copy keeps the stream alive if
// the session ends mid-write, and the local `text` keeps the buffer valid until the write
// completes.
asio::awaitable<void> flush(std::shared_ptr<State> state, std::string name) {
    while (true) {
        std::shared_ptr<Socket> socket;
        std::string text;
        {
            std::lock_guard hold(state->lock);
            auto& side = state->sides[name];
            // Emptiness is checked and `writing` cleared under the same lock, so a text queued
            // right afterwards finds no writer and starts one.
            if (side.outgoing.empty() || !side.socket) {
                side.writing = false;
                co_return;
            }
            text = std::move(side.outgoing.front());
            side.outgoing.pop_front();
            socket = side.socket;
        }
        socket->text(true);
        auto [ec, n] = co_await socket->async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        (void)n;
        // The text already popped is lost; the rest stay queued until something calls start_writer
        // again.
        if (ec) {
            std::lock_guard hold(state->lock);
            state->sides[name].writing = false;
            co_return;
        }
    }
}

// Starts the side's writer unless it runs. Posted, never started inline: callers hold the lock.
void start_writer(const std::shared_ptr<State>& state, Side& side, const std::string& name) {
    if (!side.socket || side.writing || side.outgoing.empty()) return;
    // Set before the post, so a second text queued before the writer runs doesn't start another.
    side.writing = true;
    asio::post(state->strand, [state, name] { asio::co_spawn(state->strand, flush(state, name), asio::detached); });
}

// Call with the lock held.
void queue_text(const std::shared_ptr<State>& state, const std::string& name, std::string text) {
    auto& side = state->sides[name];
    side.outgoing.push_back(std::move(text));
    start_writer(state, side, name);
}

asio::awaitable<void> serve_helper(std::shared_ptr<State> state, std::string name, std::shared_ptr<Socket> socket) {
    {
        std::lock_guard hold(state->lock);
        auto& side = state->sides[name];
        side.socket = socket;
        // Goes in front of texts queued before the helper connected, and is sent again on each new
        // connection.
        if (side.start) side.outgoing.push_front(*side.start);
        start_writer(state, side, name);
    }
    beast::flat_buffer buffer;
    while (true) {
        // Without this, the next message would be appended to the previous one.
        buffer.clear();
        auto [ec, n] = co_await socket->async_read(buffer, asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) break;
        auto text = beast::buffers_to_string(buffer.data());
        std::lock_guard hold(state->lock);
        auto& side = state->sides[name];
        side.reports.push_back(text);
        // Malformed JSON gives a discarded value instead of throwing, so it is recorded as a
        // report but fails is_object().
        auto report = nlohmann::json::parse(text, nullptr, false);
        // Forwards just the signal: {"t":"signal","signal":1,"x":2} reaches the peer as
        // {"signal":1,"t":"signal"}. `edit` runs with the lock held, so it must not call back into
        // this object's locking methods.
        if (!side.peer.empty() && report.is_object() && report.value("t", "") == "signal" && report.contains("signal"))
            queue_text(state, side.peer,
                       nlohmann::json{{"t", "signal"}, {"signal", state->edit ? state->edit(report["signal"]) : report["signal"]}}.dump());
    }
    std::lock_guard hold(state->lock);
    state->sides[name].socket.reset();
}

asio::awaitable<void> serve_connection(std::shared_ptr<State> state, std::string name, Protocol::socket socket) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    auto [ec, n] = co_await beast::http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
    if (beast::websocket::is_upgrade(request) && request.target() == "/v1/pair/helper") {
        auto ws = std::make_shared<Socket>(std::move(socket));
        // The HTTP read has already consumed the upgrade request, so it is passed in rather than
        // read again.
        auto [accepted] = co_await ws->async_accept(request, asio::as_tuple(asio::use_awaitable));
        // `accepted` is an error code, so false means the handshake succeeded.
        if (!accepted) co_await serve_helper(state, name, ws);
        co_return;
    }
    {
        std::lock_guard hold(state->lock);
        // Stored as "METHOD target body"; a GET of /x without a body becomes "GET /x " with a
        // trailing space.
        state->sides[name].requests.push_back(std::string(request.method_string()) + " " + std::string(request.target()) +
                                              " " + request.body());
    }
    beast::http::response<beast::http::string_body> answer(beast::http::status::ok, 11);
    answer.set(beast::http::field::content_type, "application/json");
    answer.body() = R"({"ok":true})";
    answer.prepare_payload();
    co_await beast::http::async_write(socket, answer, asio::as_tuple(asio::use_awaitable));
}

// Borrows the acceptor that the Side owns, so that acceptor must stay in place while the loop
// runs.
asio::awaitable<void> accept_loop(std::shared_ptr<State> state, std::string name, Protocol::acceptor* acceptor) {
    while (true) {
        auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        asio::co_spawn(state->strand, serve_connection(state, name, std::move(socket)), asio::detached);
    }
}

} // namespace

FakePairDaemon::FakePairDaemon() : state_(std::make_shared<State>()) {
    state_->runner = std::thread([state = state_] { state->io.run(); });
}

FakePairDaemon::~FakePairDaemon() {
    // Stopping makes run() return even with accepts and reads pending; the join must follow, since
    // destroying a joinable thread terminates the process.
    state_->work.reset();
    state_->io.stop();
    state_->runner.join();
}

std::filesystem::path FakePairDaemon::add_side(const std::string& name, const std::filesystem::path& folder,
                                               std::optional<std::string> start) {
    const auto run = folder / ("run-" + name);
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const auto path = run / "wyveld.sock";
    std::lock_guard hold(state_->lock);
    auto& side = state_->sides[name];
    side.start = std::move(start);
    // Opens, binds and listens here, so clients can connect once this returns. Throws if the path
    // already exists.
    side.acceptor = std::make_unique<Protocol::acceptor>(state_->strand, Protocol::endpoint(path.string()));
    asio::co_spawn(state_->strand, accept_loop(state_, name, side.acceptor.get()), asio::detached);
    return path;
}

// Links both directions. Signals received earlier were recorded but are not forwarded later.
void FakePairDaemon::relay(const std::string& a, const std::string& b) {
    std::lock_guard hold(state_->lock);
    state_->sides[a].peer = b;
    state_->sides[b].peer = a;
}

void FakePairDaemon::tamper(std::function<nlohmann::json(nlohmann::json)> edit) {
    std::lock_guard hold(state_->lock);
    state_->edit = std::move(edit);
}

// Returns before the text is written; with no helper connected it waits in the queue.
void FakePairDaemon::send(const std::string& name, const std::string& text) {
    asio::post(state_->strand, [state = state_, name, text] {
        std::lock_guard hold(state->lock);
        queue_text(state, name, text);
    });
}

// Returns a copy, so callers can go through it without the lock. An unknown name yields an empty
// list.
std::vector<std::string> FakePairDaemon::reports(const std::string& name) const {
    std::lock_guard hold(state_->lock);
    return state_->sides[name].reports;
}

std::vector<std::string> FakePairDaemon::requests(const std::string& name) const {
    std::lock_guard hold(state_->lock);
    return state_->sides[name].requests;
}

bool FakePairDaemon::linked(const std::string& name) const {
    std::lock_guard hold(state_->lock);
    return state_->sides[name].socket != nullptr;
}

// Polls copies of all reports, so earlier ones count too and `done` runs without the lock. It
// checks at least once, even with a zero limit, and can overrun: with 120 ms, checks fall near 0,
// 50, 100 and 150 ms, and the last one gives up.
bool FakePairDaemon::wait_for_report(const std::string& name, const std::function<bool(const std::string&)>& done,
                                     std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        for (const auto& report : reports(name))
            if (done(report)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace wyvel::fakes
