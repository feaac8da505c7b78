#include "core/proxy/connections/listeners.hpp"

#include "core/base/async/connection_gate.hpp"
#include "core/base/error.hpp"
#include "core/base/free_memory.hpp"
#include "core/base/async/io_pool.hpp"

#include "core/base/log.hpp"
#include "core/base/notify.hpp"
#include "core/ca/tls_settings.hpp"
#include "core/proxy/connections/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/epoll.h>
#include <unistd.h>
#include <poll.h>

namespace wyvel::proxy {
namespace {

using asio::as_tuple;
using asio::use_awaitable;
using asio::ip::tcp;

constexpr std::string_view target = "wyveld";
constexpr auto first_accept_pause = std::chrono::milliseconds(50);
constexpr auto longest_accept_pause = std::chrono::milliseconds(1000);
// Within the daemon's limit for a subsystem's tasks to end.
constexpr auto connections_close_limit = std::chrono::seconds(3);

struct Listener {
    std::shared_ptr<ProxyState> state;
    std::atomic<std::size_t> peak = 0;  // the most connections open at once since memory was last given back
    std::string scheme;
    bool via_tunnel = false;
    ListenerLimits limits;
    // Kept alive with the listener: the handshake's certificate callback reads the authority they hold.
    std::shared_ptr<const ca::TlsSettings> tls;
    std::atomic<std::size_t> open = 0;
    Notify slot_free;
    // The process's descriptors this listener's connections hold, out of the budget all share.
    std::shared_ptr<ConnectionGate> room = ConnectionGate::make(SIZE_MAX);
};

// Each loop keeps its own lists, so a connection's moves in and out of idleness take no lock. They
// are a service of the loop's context rather than of its thread: a connection the loop's end
// drops unfinished is destroyed after the thread has gone, and still leaves its lists.
class LoopConnections : public asio::execution_context::service {
public:
    using key_type = LoopConnections;
    static inline asio::execution_context::id id;

    explicit LoopConnections(asio::execution_context& context) : service(context) {}

    static ClientWatch::Lists& of(const asio::any_io_executor& loop, const Listener& listener) {
        return asio::use_service<LoopConnections>(asio::query(loop, asio::execution::context)).lists_[&listener];
    }

private:
    void shutdown() override {}

    std::unordered_map<const Listener*, ClientWatch::Lists> lists_;
};

// After a burst of connections has mostly ended, the memory they used goes back to the system
// rather than stay with the process at its peak.
constexpr std::size_t burst_size = 512;

asio::awaitable<void> trim_memory() { co_await run_blocking(give_back_free_memory); }

// Twice: pages freed in the burst's last moments are handed back only when asked again later.
asio::awaitable<void> give_back_on_loop() {
    give_back_free_memory();
    asio::steady_timer later(co_await asio::this_coro::executor, std::chrono::milliseconds(500));
    co_await later.async_wait(as_tuple(use_awaitable));
    give_back_free_memory();
}

void give_back_memory(Listener& listener, std::size_t now_open, const asio::any_io_executor& executor) {
    std::size_t peak = listener.peak.load();
    if (peak < burst_size || now_open * 4 > peak) return;
    if (!listener.peak.compare_exchange_strong(peak, now_open)) return;
    if (!heaps_per_thread()) {
        asio::co_spawn(executor, trim_memory(), asio::detached);
        return;
    }
    // Each loop freed its own connections' memory, and only it can give that back.
    auto& loops = connection_loops();
    for (unsigned i = 0; i < loops.size(); ++i) asio::co_spawn(loops.next(), give_back_on_loop(), asio::detached);
}

bool visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if ((c < 0x20 || c > 0x7e) && c != '\t') return false;
    }
    return true;
}

// Reads until the bytes either are the HTTP/2 preface or can't become it.
template <class Stream>
asio::awaitable<Result<bool>> starts_with_preface(Stream& stream, beast::flat_buffer& buffer) {
    for (;;) {
        const auto data = buffer.data();
        std::string_view seen(static_cast<const char*>(data.data()), data.size());
        const std::size_t n = std::min(seen.size(), http2_preface.size());
        if (seen.substr(0, n) != http2_preface.substr(0, n)) co_return false;
        if (n == http2_preface.size()) co_return true;
        auto [ec, got] = co_await stream.async_read_some(buffer.prepare(4096), as_tuple(use_awaitable));
        if (ec) co_return fail(system_error("reading the first bytes", ec));
        buffer.commit(got);
    }
}

template <class Stream>
asio::awaitable<void> serve_stream(Stream& stream, const ConnectionContext& context) {
    beast::flat_buffer buffer;
    context.deadline->start(context.limits.first_head);
    auto h2 = co_await starts_with_preface(stream, buffer);
    context.deadline->clear();
    if (!h2) co_return;  // gone, or silent for too long, before its first request
    if (*h2) co_await serve_http2(stream, buffer, context);
    else co_await serve_http1(stream, buffer, context);
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Listener> listener,
                                       std::shared_ptr<ClientWatch> watch) {
    ConnectionContext context{listener->state, listener->scheme, listener->via_tunnel, listener->limits, {}, {}, watch};
    watch->join(LoopConnections::of(socket.get_executor(), *listener));
    struct Unlist {
        ClientWatch& watch;
        ~Unlist() {
            watch.idle(false);
            watch.leave();
        }
    } unlist{*watch};
    watch->idle(true);
    boost::system::error_code ec;
    context.peer = socket.remote_endpoint(ec);
    if (ec) co_return;
    context.peer_address = context.peer.address().to_string();
    socket.set_option(tcp::no_delay(true), ec);
    PlainStream plain(std::move(socket));
    if (!listener->tls) {
        ClientDeadline deadline(plain.socket());
        context.deadline = &deadline;
        co_await serve_stream(plain, context);
        co_return;
    }
    // An idle connection holds no OpenSSL buffers: thousands of them would hold hundreds of MB.
    TlsStream stream(std::move(plain), listener->tls->context());
    ClientDeadline deadline(beast::get_lowest_layer(stream).socket());
    context.deadline = &deadline;
    deadline.start(context.limits.handshake);
    const auto failed = co_await stream.handshake();
    deadline.clear();
    const auto handshake = deadline.checked(failed);
    if (handshake) {
        log::debug(target, "tls handshake failed", {{"error", handshake.message()}});
        co_return;
    }
    co_await serve_stream(stream, context);
}

// Taking the loops in turn reaches each (an accept of another listener in between may make one
// loop come twice and another not at all; the next round makes up for it).
void make_room(const std::shared_ptr<Listener>& listener) {
    auto& loops = connection_loops();
    for (unsigned i = 0; i < loops.size(); ++i) {
        auto loop = loops.next();
        asio::post(loop, [listener, loop] { ClientWatch::evict_oldest(LoopConnections::of(loop, *listener)); });
    }
}

// A stopped listener's connections end before the stop goes on: left to the loops' own end, they
// would outlive the state and the loop services they use.
asio::awaitable<void> close_connections(std::shared_ptr<Listener> listener) {
    auto& loops = connection_loops();
    for (unsigned i = 0; i < loops.size(); ++i) {
        auto loop = loops.executor(i);
        asio::post(loop, [listener, loop] { ClientWatch::close_all(LoopConnections::of(loop, *listener)); });
    }
    const auto deadline = std::chrono::steady_clock::now() + connections_close_limit;
    while (listener->open.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warn(target, "connections didn't end in time",
                      {{"scheme", listener->scheme}, {"open", static_cast<std::int64_t>(listener->open.load())}});
            co_return;
        }
        co_await sleep_for(std::chrono::milliseconds(10));
    }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<Listener> listener) {
    boost::system::error_code ec;
    const auto local = acceptor.local_endpoint(ec);
    if (!ec) listener->state->proxy_ports.change([&](auto& ports) { ports.push_back(local.port()); });
    auto pause = first_accept_pause;
    for (;;) {
        // At the cap, every loop closes its oldest idle connection; the next client waits in the
        // listen queue only while every connection is busy.
        while (listener->open.load() >= listener->limits.max_connections) {
            make_room(listener);
            co_await listener->slot_free.wait();
        }
        auto seat = std::make_shared<ConnectionGate::Seat>(co_await ConnectionGate::enter(listener->room));
        auto& loops = connection_loops();
        const unsigned loop = loops.choose();
        auto [error, socket] = co_await acceptor.async_accept(loops.executor(loop), as_tuple(use_awaitable));
        if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (error) {
            // Out of descriptors and the like: spinning would only flood the log.
            log::warn(target, "accept failed", {{"error", error.message()}});
            asio::steady_timer timer(acceptor.get_executor(), pause);
            co_await timer.async_wait(as_tuple(use_awaitable));
            pause = std::min(pause * 2, longest_accept_pause);
            continue;
        }
        pause = first_accept_pause;
        const std::size_t now_open = ++listener->open;
        if (now_open > listener->peak.load()) listener->peak = now_open;
        auto executor = socket.get_executor();
        auto watch = std::make_shared<ClientWatch>(listener->open, listener->limits.max_connections);
        auto slot = watch->slot();
        auto ended = [listener, watch, executor, seat = std::make_shared<IoPool::Seat>(loops.seat(loop)),
                      room = std::move(seat)](std::exception_ptr failure) {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    log::debug(target, "connection ended with an error", {{"error", e.what()}});
                }
            }
            const std::size_t now_open = --listener->open;
            listener->slot_free.notify_one();
            give_back_memory(*listener, now_open, executor);
        };
        asio::co_spawn(executor, serve_connection(std::move(socket), listener, watch),
                       asio::bind_cancellation_slot(slot, std::move(ended)));
    }
}

// Accepts until the group stops it, then closes the connections it took.
asio::awaitable<void> serve_listener(tcp::acceptor acceptor, std::shared_ptr<Listener> listener) {
    try {
        co_await accept_loop(std::move(acceptor), listener);
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
    }
    co_await asio::this_coro::reset_cancellation_state();
    co_await close_connections(listener);
}

void start(TaskGroup& group, tcp::acceptor acceptor, std::shared_ptr<Listener> listener) {
    auto executor = acceptor.get_executor();
    group.spawn(std::move(executor), serve_listener(std::move(acceptor), std::move(listener)));
}

std::shared_ptr<Listener> make_listener(std::shared_ptr<ProxyState> state, std::string scheme, bool via_tunnel,
                                        ListenerLimits limits) {
    auto listener = std::make_shared<Listener>();
    listener->state = std::move(state);
    listener->scheme = std::move(scheme);
    listener->via_tunnel = via_tunnel;
    listener->limits = limits;
    return listener;
}

} // namespace

// One loop's hang-up set: an epoll set of its connections' sockets that reports only a client's
// close or a broken connection (edge-triggered), itself waited on by the loop while it holds any.
// A socket joins it at its first watched request and leaves it when closed; a request's watch
// then only sets a flag, where a wait per request cost an epoll_ctl each. It lives with the
// loop's context, as a service of it.
class HangupSet : public asio::execution_context::service {
public:
    using key_type = HangupSet;
    static inline asio::execution_context::id id;

    explicit HangupSet(asio::execution_context& context) : service(context), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
    ~HangupSet() override {
        if (!notices_ && epoll_ >= 0) ::close(epoll_);
    }

    static HangupSet& of(const asio::any_io_executor& loop) {
        return asio::use_service<HangupSet>(asio::query(loop, asio::execution::context));
    }

    // The id the watch is known by, 0 when the set can't take the socket.
    std::uint64_t add(ClientWatch* watch, const asio::any_io_executor& loop, int fd) {
        if (epoll_ < 0) return 0;
        if (!notices_) {
            boost::system::error_code ec;
            auto notices = std::make_unique<asio::posix::stream_descriptor>(loop);
            notices->assign(epoll_, ec);
            if (ec) return 0;
            notices_ = std::move(notices);
        }
        const std::uint64_t id = ++last_id_;
        epoll_event event{};
        event.events = EPOLLRDHUP | EPOLLET;
        event.data.u64 = id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return 0;
        watches_.emplace(id, watch);
        if (!waiting_) wait();
        return id;
    }
    // The socket leaves the set as it is closed; a notice for it after that finds nobody. With
    // nobody left the loop stops waiting on the set, so a loop with no other work can end.
    void forget(std::uint64_t id) {
        watches_.erase(id);
        if (watches_.empty() && waiting_) notices_->cancel();
    }

private:
    // The wait goes with the descriptor, its handler dropped uncalled: nothing waits any more.
    void shutdown() override {
        watches_.clear();
        if (notices_) epoll_ = -1;  // closed with it
        notices_.reset();
        waiting_ = false;
    }
    void wait() {
        waiting_ = true;
        notices_->async_wait(asio::posix::stream_descriptor::wait_read, [this](boost::system::error_code ec) {
            waiting_ = false;
            if (!ec) drain();
            // A wait called off as the last watch left, with another come since, goes on.
            if ((!ec || ec == asio::error::operation_aborted) && !watches_.empty()) wait();
        });
    }
    void drain() {
        std::array<epoll_event, 64> events;
        for (;;) {
            const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 0);
            for (int i = 0; i < n; ++i) {
                const std::uint64_t id = events[i].data.u64;  // copied: the event is packed
                if (auto found = watches_.find(id); found != watches_.end()) found->second->hung_up();
            }
            if (n < static_cast<int>(events.size())) return;
        }
    }

    int epoll_;
    std::unique_ptr<asio::posix::stream_descriptor> notices_;  // owns `epoll_` once made
    std::unordered_map<std::uint64_t, ClientWatch*> watches_;
    std::uint64_t last_id_ = 0;
    bool waiting_ = false;
};

void ClientWatch::watch(tcp::socket& socket) {
    socket_ = &socket;
    watching_ = true;
    if (hangup_id_ == 0) {
        hangups_ = &HangupSet::of(socket.get_executor());
        hangup_id_ = hangups_->add(this, socket.get_executor(), socket.native_handle());
    }
    if (hangup_id_ == 0) {
        arm();
        return;
    }
    // Hung up before this request: it ends as soon as it has begun.
    if (gone_) asio::post(socket.get_executor(), [self = shared_from_this()] { self->hung_up(); });
}

void ClientWatch::stop() {
    if (!watching_) return;
    watching_ = false;
    if (hangup_id_ != 0) return;
    ++round_;
    wait_.emit(asio::cancellation_type::terminal);
}

void ClientWatch::join(Lists& lists) {
    list_ = &lists;
    open_after_ = lists.open;
    if (open_after_) open_after_->open_before_ = this;
    lists.open = this;
}

void ClientWatch::leave() {
    if (list_) {
        (open_before_ ? open_before_->open_after_ : list_->open) = open_after_;
        if (open_after_) open_after_->open_before_ = open_before_;
        open_before_ = open_after_ = nullptr;
    }
    if (hangup_id_ == 0) return;
    hangups_->forget(hangup_id_);
    hangup_id_ = 0;
}

void ClientWatch::hung_up() {
    gone_ = true;
    if (!watching_) return;
    watching_ = false;
    task_.emit(asio::cancellation_type::terminal);
}

void ClientWatch::idle(bool now) {
    if (now == idle_ || !list_) return;
    idle_ = now;
    if (now) {
        older_ = list_->newest;
        newer_ = nullptr;
        (older_ ? older_->newer_ : list_->oldest) = this;
        list_->newest = this;
        // At the cap (the accept loop waits): make room at once, never by closing this one.
        if (open_.load() >= cap_ && list_->oldest != this) evict_oldest(*list_);
        return;
    }
    (older_ ? older_->newer_ : list_->oldest) = newer_;
    (newer_ ? newer_->older_ : list_->newest) = older_;
    older_ = newer_ = nullptr;
}

bool ClientWatch::evict_oldest(Lists& lists) {
    ClientWatch* oldest = lists.oldest;
    if (!oldest) return false;
    oldest->idle(false);
    oldest->task_.emit(asio::cancellation_type::terminal);
    return true;
}

void ClientWatch::close_all(Lists& lists) {
    // Gathered first: a connection may leave the list as it is told to end.
    std::vector<std::shared_ptr<ClientWatch>> open;
    for (ClientWatch* watch = lists.open; watch; watch = watch->open_after_) open.push_back(watch->shared_from_this());
    for (const auto& watch : open) watch->task_.emit(asio::cancellation_type::terminal);
}

void ClientWatch::arm() {
    // Edge-triggered: bytes already waiting don't wake this, the client's next bytes or its close do.
    socket_->async_wait(tcp::socket::wait_read,
                        asio::bind_cancellation_slot(wait_.slot(), [self = shared_from_this(), round = round_](
                                                                       boost::system::error_code ec) { self->woken(ec, round); }));
}

void ClientWatch::woken(boost::system::error_code ec, std::uint64_t round) {
    if (ec || round != round_ || !watching_) return;
    pollfd probe{socket_->native_handle(), POLLIN | POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        watching_ = false;
        task_.emit(asio::cancellation_type::terminal);
        return;
    }
    arm();  // the client's next request, pipelined, or a TLS record: not a close
}

ConnectionFacts request_facts(const ConnectionContext& context, const http::fields& headers) {
    ConnectionFacts facts;
    facts.client_address = context.peer_address;
    if (context.via_tunnel) {
        auto forwarded = headers.find("cf-connecting-ip");
        if (forwarded != headers.end() && visible_ascii(forwarded->value())) facts.client_address = forwarded->value();
    }
    facts.scheme = context.scheme;
    facts.peer_port = context.peer.port();
    facts.via_tunnel = context.via_tunnel;
    facts.extend_forwarded = context.via_tunnel;
    return facts;
}

std::string_view http_date_now() {
    thread_local std::time_t made_for = 0;
    thread_local char text[40];
    thread_local std::size_t length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != made_for) {
        std::tm parts{};
        ::gmtime_r(&now, &parts);
        length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        made_for = now;
    }
    return {text, length};
}

ListenerLimits site_listener_limits() { return {}; }

ListenerLimits share_listener_limits() {
    ListenerLimits limits;
    limits.max_connections = 512;
    limits.handshake = std::chrono::seconds(5);
    limits.first_head = std::chrono::seconds(10);
    limits.idle = std::chrono::seconds(30);
    limits.body_read = std::chrono::seconds(30);
    limits.write = std::chrono::seconds(30);
    limits.body_limit = 32 * 1024 * 1024;
    return limits;
}

void serve_http(TaskGroup& group, tcp::acceptor listener, std::shared_ptr<ProxyState> state, ListenerLimits limits) {
    start(group, std::move(listener), make_listener(std::move(state), "http", false, limits));
}

void serve_https(TaskGroup& group, tcp::acceptor listener, std::shared_ptr<ProxyState> state, std::shared_ptr<const ca::TlsSettings> tls,
                 ListenerLimits limits) {
    auto run = make_listener(std::move(state), "https", false, limits);
    run->tls = std::move(tls);
    start(group, std::move(listener), std::move(run));
}

void serve_share(TaskGroup& group, tcp::acceptor listener, std::shared_ptr<ProxyState> state, ListenerLimits limits) {
    start(group, std::move(listener), make_listener(std::move(state), "https", true, limits));
}

} // namespace wyvel::proxy
