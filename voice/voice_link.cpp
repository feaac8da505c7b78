#include "voice/voice_link.hpp"

#include "core/base/log.hpp"
#include "core/client/endpoint.hpp"
#include "core/client/helper_socket.hpp"
#include "voice/helper_state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdlib>
#include <deque>

namespace wyvel::voice {
namespace {

namespace websocket = boost::beast::websocket;

constexpr auto tick_period = std::chrono::milliseconds(25);
// Messages are small and the daemon reads them at once; a daemon that stops reading must not make
// the helper grow without end.
constexpr std::size_t outgoing_limit = 10000;
constexpr std::size_t frame_limit = 1 << 20;

struct Link : std::enable_shared_from_this<Link> {
    client::HelperSocket ws;
    asio::any_io_executor executor;
    std::deque<std::string> outgoing;
    bool writing = false;
    bool writer_failed = false;
    bool ended = false;
    asio::steady_timer ticker;
    asio::steady_timer done;
    std::optional<HelperState> state;

    Link(client::HelperSocket socket, asio::any_io_executor ex)
        : ws(std::move(socket)), executor(ex), ticker(ex), done(ex, asio::steady_timer::time_point::max()) {}

    void finish() {
        if (ended) return;
        ended = true;
        ticker.cancel();
        done.cancel();
    }

    void send(const api::voice::FromVoice& message) {
        if (writer_failed || ended) return;
        if (outgoing.size() >= outgoing_limit) {
            log::warn("wyvel_voice", "the daemon isn't reading; a message was dropped");
            return;
        }
        outgoing.push_back(api::voice::write_from_voice(message));
        if (writing) return;
        writing = true;
        asio::co_spawn(executor, write_all(shared_from_this()), asio::detached);
    }

    static asio::awaitable<void> write_all(std::shared_ptr<Link> self) {
        while (!self->outgoing.empty() && !self->ended) {
            std::string text = std::move(self->outgoing.front());
            self->outgoing.pop_front();
            self->ws.text(true);
            auto [ec, n] = co_await self->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (ec) {
                self->writer_failed = true;
                self->outgoing.clear();
                break;
            }
        }
        self->writing = false;
    }

    static asio::awaitable<void> read_all(std::shared_ptr<Link> self) {
        boost::beast::flat_buffer buffer(frame_limit);
        while (!self->ended) {
            buffer.clear();
            auto [ec, n] = co_await self->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (ec || self->ended) break;
            if (!self->ws.got_text()) continue;
            auto command = api::voice::read_to_voice(boost::beast::buffers_to_string(buffer.data()));
            if (!command) continue;
            if (!handle_command(*self->state, std::move(*command))) break;
        }
        self->finish();
    }

    static asio::awaitable<void> tick_all(std::shared_ptr<Link> self) {
        // Ticks that fall due while a handler runs are caught up back to back, not skipped.
        self->ticker.expires_after(tick_period);
        while (!self->ended) {
            auto [ec] = co_await self->ticker.async_wait(asio::as_tuple(asio::use_awaitable));
            if (ec || self->ended) break;
            self->ticker.expires_at(self->ticker.expiry() + tick_period);
            tick(*self->state);
        }
    }
};

HelperLinks links_of(const std::shared_ptr<Link>& link) {
    std::weak_ptr<Link> weak = link;
    auto executor = link->executor;
    HelperLinks links;
    links.send = [weak](const api::voice::FromVoice& message) {
        if (auto l = weak.lock()) l->send(message);
    };
    links.spawn_blocking = [weak, executor](std::function<WorkerEvent()> job) {
        asio::post(blocking_pool(), [weak, executor, job = std::move(job)] {
            auto event = std::make_shared<WorkerEvent>(job());
            asio::post(executor, [weak, event] {
                auto l = weak.lock();
                if (l && !l->ended) handle_worker_event(*l->state, std::move(*event));
            });
        });
    };
    links.spawn_detached = [](std::function<void()> job) { asio::post(blocking_pool(), std::move(job)); };
    links.shortcut_sink = [weak, executor](ShortcutEvent event) {
        asio::post(executor, [weak, event] {
            auto l = weak.lock();
            if (l && !l->ended) handle_shortcut_event(*l->state, event);
        });
    };
    return links;
}

} // namespace

asio::awaitable<Status> voice_link_loop() {
    std::filesystem::path endpoint;
    if (const char* socket = std::getenv("WYVEL_SOCKET")) {
        endpoint = socket;
    } else {
        auto found = client::daemon_endpoint();
        if (!found) co_return fail(found.error().text());
        endpoint = *found;
    }
    auto ws = co_await client::connect_helper_socket(endpoint, "ws://wyveld/v1/voice/helper");
    if (!ws) co_return fail(ws.error().text());
    ws->read_message_max(frame_limit);

    auto executor = co_await asio::this_coro::executor;
    auto link = std::make_shared<Link>(std::move(*ws), executor);
    link->state.emplace(links_of(link));
    asio::co_spawn(executor, Link::read_all(link), asio::detached);
    asio::co_spawn(executor, Link::tick_all(link), asio::detached);
    co_await link->done.async_wait(asio::as_tuple(asio::use_awaitable));
    link->finish();
    // Whatever was being recorded is abandoned without a word to the daemon.
    link->state.reset();
    boost::system::error_code ignored;
    link->ws.next_layer().close(ignored);
    co_return Status{};
}

} // namespace wyvel::voice
