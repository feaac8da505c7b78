#include "core/pair/guests/joining.hpp"

#include "core/base/text/base64.hpp"
#include "core/api/event.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/downloads/publishers.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/pair/avatars.hpp"
#include "core/pair/links/helper_link.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/shared/control.hpp"
#include "core/pair/links/hub.hpp"
#include "core/pair/pair_state.hpp"
#include "core/pair/shared/site_share.hpp"
#include "core/proxy/tunnel/pair_slot.hpp"
#include "core/supervisor/supervisor.hpp"
#include "core/terminals/terminal_output.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

namespace wyvel::pair {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Socket = beast::websocket::stream<ssl::stream<beast::tcp_stream>>;

constexpr std::string_view log_target = "wyvel::pair";
constexpr std::size_t held_limit = 1000;

constexpr std::string_view dropped_too_long =
    "The connection to the host dropped for too long. Open the invite again to rejoin.";

bool is_joined_call(const engine::Engine& engine, std::uint64_t number) {
    std::lock_guard hold(pair_of(engine)->lock);
    return pair_of(engine)->joined && pair_of(engine)->joined->number == number;
}

// Where the host's tunnel is dialled: its name on port 443; a test build may name one address.
std::pair<std::string, std::string> dial_target(const std::string& host) {
    const auto& overridden = downloads::publishers().pair_connect;
    if (auto colon = overridden.rfind(':'); !overridden.empty() && colon != std::string::npos)
        return {overridden.substr(0, colon), overridden.substr(colon + 1)};
    return {host, "443"};
}

// Verification stays on: the chain and the host name against the system's trust store (or, in a
// test build, the bundle that stands in for it).
Result<std::shared_ptr<ssl::context>> client_context() {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    const auto& extra = downloads::publishers().extra_ca;
    if (!extra.empty()) context->load_verify_file(extra.string(), ec);
    else context->set_default_verify_paths(ec);
    if (ec) return fail(Error("couldn't load the trusted certificates: " + ec.message()));
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

// One attempt: TCP within 10 s, then TLS and the websocket handshake within 10 s more.
asio::awaitable<Result<std::unique_ptr<Socket>>> dial(std::string host) {
    auto executor = co_await asio::this_coro::executor;
    auto context = client_context();
    if (!context) co_return fail(std::move(context.error()));
    const auto [address, port] = dial_target(host);
    tcp::resolver resolver(executor);
    auto [rec, found] = co_await resolver.async_resolve(address, port, asio::as_tuple(asio::use_awaitable));
    if (rec || found.empty()) co_return fail(Error("the invite's address isn't published yet"));
    auto socket = std::make_unique<Socket>(executor, **context);
    auto& tcp_layer = beast::get_lowest_layer(*socket);
    tcp_layer.expires_after(std::chrono::seconds(10));
    auto [cec, where] = co_await tcp_layer.async_connect(found, asio::as_tuple(asio::use_awaitable));
    if (cec) co_return fail(Error(cec == beast::error::timeout ? "timed out" : cec.message()));
    auto& tls = socket->next_layer();
    if (!SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
        co_return fail(Error("couldn't name the host for TLS"));
    tls.set_verify_callback(ssl::host_name_verification(host));
    auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return fail(Error(hec.message()));
    tcp_layer.expires_never();
    socket->read_message_max(proxy::pair_frame_limit);
    beast::websocket::stream_base::timeout limits{};
    limits.handshake_timeout = std::chrono::seconds(10);
    limits.idle_timeout = beast::websocket::stream_base::none();
    limits.keep_alive_pings = false;
    socket->set_option(limits);
    auto [wec] = co_await socket->async_handshake(host, "/", asio::as_tuple(asio::use_awaitable));
    if (wec) co_return fail(Error(wec.message()));
    socket->text(true);
    co_return socket;
}

// What ended one connection to the host.
enum class Outcome { ended, lost, failed };

struct Connection {
    std::uint64_t number = 0;
    std::optional<std::string> rejoin;  // kept across connections
    bool rejoining = false;
    bool finished = false;  // the call ended for good
};

// A signal for this machine's helper, or kept for it while none is linked.
void to_helper(JoinedCall& call, const Signal& message) {
    if (call.helper) {
        (*call.helper)->send_command(to_helper::PeerSignal{message});
        return;
    }
    if (call.held.size() >= held_limit) {
        auto ice = std::ranges::find_if(call.held, [](const Signal& s) { return is<signal::Ice>(s); });
        if (ice != call.held.end()) call.held.erase(ice);
        else call.held.pop_front();
    }
    call.held.push_back(message);
}

// One message from the host; false once the call ended for good.
bool on_host_signal(engine::Engine& engine, Connection& run, const LinkSender& uplink, Signal message) {
    const auto settings = engine::pair_snapshot(engine);
    std::lock_guard hold(pair_of(engine)->lock);
    auto& joined = pair_of(engine)->joined;
    if (!joined || joined->number != run.number) return false;
    auto& call = *joined;
    auto end = [&](std::string_view text) {
        call.state = "ended";
        call.message = std::string(text);
        run.finished = true;
        return false;
    };
    return std::visit(
        [&](auto& m) -> bool {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, signal::Waiting>) {
                if (run.rejoining) {
                    uplink->send_final(signal::Bye{});
                    return end(dropped_too_long);
                }
                call.state = "waiting";
            } else if constexpr (std::is_same_v<M, signal::Admitted>) {
                log::info(log_target, "let into the pair session", {{"peer", std::to_string(m.you)}});
                run.rejoin = m.rejoin;
                call.state = "in";
                call.message.reset();
                call.you = m.you;
                call.host_sharing = m.screen;
                if (call.muted) uplink->send(signal::Muted{m.you, true});
                call.people.clear();
                for (const auto& [id, name] : m.peers) call.people.push_back({id, name});
                // A fresh picture: who is muted or on camera follows in the messages after this.
                call.muted_people.clear();
                call.cameras.clear();
                call.browsers = {m.browsers.begin(), m.browsers.end()};
                call.avatars = {m.avatars.begin(), m.avatars.end()};
                call.ice_servers = m.ice_servers;
                if (call.helper) (*call.helper)->send_command(guest_start(call, settings));
            } else if constexpr (std::is_same_v<M, signal::TurnedAway>) {
                return end("The host didn't let you in.");
            } else if constexpr (std::is_same_v<M, signal::Full>) {
                return end("This call is full. Ask the host to let you in when someone leaves.");
            } else if constexpr (std::is_same_v<M, signal::InviteEnded>) {
                return end(run.rejoining ? dropped_too_long : "This invite no longer works. Ask the host for a new one.");
            } else if constexpr (std::is_same_v<M, signal::Bye>) {
                return end("The host ended the call.");
            } else if constexpr (std::is_same_v<M, signal::Ping>) {
                uplink->send(signal::Pong{});
            } else if constexpr (std::is_same_v<M, signal::Joined>) {
                if (std::ranges::find(call.people, m.peer, &Person::id) == call.people.end())
                    call.people.push_back({m.peer, m.name});
                if (m.browser) call.browsers.insert(m.peer);
                if (m.avatar) call.avatars[m.peer] = *m.avatar;
                else call.avatars.erase(m.peer);
                to_helper(call, m);
            } else if constexpr (std::is_same_v<M, signal::Left>) {
                std::erase_if(call.people, [&](const Person& p) { return p.id == m.peer; });
                call.link_states.erase(m.peer);
                call.speaking.erase(m.peer);
                call.cameras.erase(m.peer);
                call.muted_people.erase(m.peer);
                call.browsers.erase(m.peer);
                call.avatars.erase(m.peer);
                to_helper(call, m);
            } else if constexpr (std::is_same_v<M, signal::Ask>) {
                if (call.you && m.to == *call.you) call.asks.try_ask(m.from, m.to, m.what, AskLimits::Clock::now());
            } else if constexpr (std::is_same_v<M, signal::AskAnswer>) {
                if (call.you && m.to == *call.you) call.asks.settle(m.to, m.from, m.what, m.yes, AskLimits::Clock::now());
            } else if constexpr (std::is_same_v<M, signal::SiteShared>) {
                call.site = m.site;
            } else if constexpr (std::is_same_v<M, signal::SiteLink>) {
                take_site_link(call, std::move(m.url));
            } else if constexpr (std::is_same_v<M, signal::TermShared>) {
                apply_shared_terminal(call, std::move(m.term));
            } else if constexpr (std::is_same_v<M, signal::TermOutput>) {
                if (apply_terminal_output(call, m) && events_of(engine))
                    events_of(engine)->send(api::TerminalOutputEvent{"pair", m.seq, std::move(m.data)});
            } else if constexpr (std::is_same_v<M, signal::Muted>) {
                if (m.muted) {
                    call.muted_people.insert(m.from);
                } else {
                    call.muted_people.erase(m.from);
                    call.asks.forget(m.from, AskFor::mic);
                }
                to_helper(call, m);
            } else if constexpr (std::is_same_v<M, signal::Camera>) {
                if (call.you) {
                    if (m.on) {
                        call.cameras.insert(m.from);
                        call.asks.forget(m.from, AskFor::camera);
                    } else {
                        call.cameras.erase(m.from);
                    }
                }
                to_helper(call, m);
            } else if constexpr (std::is_same_v<M, signal::Commit> || std::is_same_v<M, signal::Recall> ||
                                 std::is_same_v<M, signal::Offer> || std::is_same_v<M, signal::Answer> ||
                                 std::is_same_v<M, signal::Ice>) {
                to_helper(call, m);
            } else if constexpr (std::is_same_v<M, signal::Back>) {
                // A peer whose signalling came back: the helper mends its media link to it.
                if (call.helper && m.peer != call.you)
                    (*call.helper)->send_command(to_helper::SignallingBack{m.peer});
            } else if constexpr (std::is_same_v<M, signal::Control> || std::is_same_v<M, signal::ControlOf> ||
                                 std::is_same_v<M, signal::Sharer>) {
                apply_host_turn_signal(call, m);
            }
            return true;
        },
        message);
}

asio::awaitable<std::optional<std::string>> cleaned_avatar(std::string text) {
    auto work = [text = std::move(text)] { return normalize_peer_avatar(text); };
    auto cleaned = co_await run_blocking(std::move(work));
    if (!cleaned) co_return std::nullopt;
    co_return std::move(*cleaned);
}

// The avatars the host names are made again here before the app shows them, as the host does
// with a guest's.
asio::awaitable<void> clean_avatars(Signal& message) {
    if (auto* joined = std::get_if<signal::Joined>(&message)) {
        if (joined->avatar) joined->avatar = co_await cleaned_avatar(std::move(*joined->avatar));
    } else if (auto* admitted = std::get_if<signal::Admitted>(&message)) {
        std::vector<std::pair<PeerId, std::string>> kept;
        for (auto& [peer, text] : admitted->avatars) {
            auto avatar = co_await cleaned_avatar(std::move(text));
            if (avatar) kept.emplace_back(peer, std::move(*avatar));
        }
        admitted->avatars = std::move(kept);
    }
}

asio::awaitable<void> read_host(std::shared_ptr<engine::Engine> engine, Socket* socket, Connection* run,
                                LinkSender uplink) {
    const auto silence = pair_of(*engine)->times.silence;
    while (true) {
        beast::flat_buffer buffer;
        auto read = co_await (socket->async_read(buffer, asio::as_tuple(asio::use_awaitable)) || sleep_for(silence));
        if (read.index() == 1) {
            log::info(log_target, "pair signaling went silent");
            co_return;
        }
        auto [ec, n] = std::get<0>(read);
        if (ec) co_return;
        auto message = read_signal(beast::buffers_to_string(buffer.data()));
        if (!message) continue;
        co_await clean_avatars(*message);
        const bool goes_on = on_host_signal(*engine, *run, uplink, std::move(*message));
        engine::emit_state_changed(*engine);
        if (!goes_on) co_return;
    }
}

asio::awaitable<void> write_host(Socket* socket, LinkSender uplink) {
    while (auto message = co_await uplink->next()) {
        auto written = co_await (socket->async_write(asio::buffer(message->bytes), asio::as_tuple(asio::use_awaitable)) ||
                                 uplink->wait_closed());
        if (written.index() == 1 || std::get<0>(std::get<0>(written))) {
            uplink->close();
            co_return;
        }
    }
    if (uplink->overflowed()) co_return;
    co_await socket->async_close(beast::websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> ping_host(LinkSender uplink, std::chrono::milliseconds period) {
    while (true) {
        co_await sleep_for(period);
        if (!uplink->send(signal::Ping{})) co_return;
    }
}

// The writer goes on until what is queued (a last bye) is out, then closes.
asio::awaitable<void> read_then_finish(std::shared_ptr<engine::Engine> engine, Socket* socket, Connection* run,
                                       LinkSender uplink, std::chrono::milliseconds ping) {
    co_await (read_host(engine, socket, run, uplink) || ping_host(uplink, ping));
    uplink->finish();
}

// Connects, says hello and runs the session until the connection ends.
asio::awaitable<Outcome> connect_once(std::shared_ptr<engine::Engine> engine, links::Invite invite, std::string name,
                                      Connection* run) {
    const auto started = Clock::now();
    const auto times = pair_of(*engine)->times;
    std::string last_error;
    std::unique_ptr<Socket> socket;
    while (true) {
        if (Clock::now() - started >= times.give_up) {
            std::lock_guard hold(pair_of(*engine)->lock);
            auto& joined = pair_of(*engine)->joined;
            if (joined && joined->number == run->number && !joined->finished()) {
                joined->state = "failed";
                joined->message = "Couldn't reach the host's Quenlo (" + last_error +
                                  "). Check the invite is current, or ask the host to send a new one.";
            }
            co_return Outcome::failed;
        }
        if (!is_joined_call(*engine, run->number)) co_return Outcome::failed;
        auto dialled = co_await dial(invite.host);
        if (dialled) {
            socket = std::move(*dialled);
            break;
        }
        last_error = dialled.error().message();
        log::debug(log_target, "pair host not reachable yet", {{"error", last_error}, {"host", invite.host}});
        co_await sleep_for(times.retry);
    }
    auto uplink = std::make_shared<LinkQueue>(times.link_queue_bytes);
    signal::Hello hello;
    hello.token = links::code_text(invite.code);
    hello.name = std::move(name);
    hello.rejoin = run->rejoin;
    hello.avatar = own_avatar(*engine);
    uplink->send(hello);
    {
        std::lock_guard hold(pair_of(*engine)->lock);
        auto& joined = pair_of(*engine)->joined;
        if (joined && joined->number == run->number) joined->uplink = uplink;
    }
    co_await (read_then_finish(engine, socket.get(), run, uplink, times.ping) && write_host(socket.get(), uplink));
    co_return Outcome::lost;
}

asio::awaitable<void> guest_join_task(std::shared_ptr<engine::Engine> engine, links::Invite invite, std::string name,
                                      std::uint64_t number) {
    Connection run;
    run.number = number;
    while (true) {
        const auto outcome = co_await connect_once(engine, invite, name, &run);
        if (outcome == Outcome::lost && !run.finished && run.rejoin && is_joined_call(*engine, number)) {
            log::info(log_target, "pair connection to the host dropped; connecting again");
            {
                std::lock_guard hold(pair_of(*engine)->lock);
                auto& joined = pair_of(*engine)->joined;
                if (joined && joined->number == number) {
                    joined->uplink.reset();
                    joined->message = "Reconnecting to the host…";
                }
            }
            engine::emit_state_changed(*engine);
            run.rejoining = true;
            continue;
        }
        break;
    }
    {
        std::lock_guard hold(pair_of(*engine)->lock);
        auto& joined = pair_of(*engine)->joined;
        if (joined && joined->number == number) {
            joined->uplink.reset();
            if (joined->helper) send_helper_end(*std::exchange(joined->helper, std::nullopt));
            if (!joined->finished()) {
                joined->state = "ended";
                joined->message = "The connection to the host closed.";
            }
        }
    }
    engine::emit_state_changed(*engine);
}

} // namespace

void apply_shared_terminal(JoinedCall& call, std::optional<SharedTerm> term) {
    if (!term) {
        call.terminal.reset();
        call.terminal_output.clear();
        call.terminal_seq = 0;
        return;
    }
    if (!call.terminal || call.terminal->id != term->id) {
        ++call.terminal_run;
        call.terminal_output.clear();
        call.terminal_seq = 0;
    }
    call.terminal = std::move(term);
}

bool apply_terminal_output(JoinedCall& call, const signal::TermOutput& output) {
    if (!call.terminal) return false;
    auto bytes = base64_decode_strict(output.data);
    if (!bytes) return false;
    if (output.reset) {
        call.terminal_output.clear();
        terminals::append_capped(call.terminal_output, *bytes, terminal_output_limit);
        call.terminal_seq = output.seq;
        ++call.terminal_run;
        return false;
    }
    // Output a replay already held comes again after it; the sequence number tells.
    if (output.seq <= call.terminal_seq) return false;
    terminals::append_capped(call.terminal_output, *bytes, terminal_output_limit);
    call.terminal_seq = output.seq;
    return true;
}

engine::EngineResult<void> join_pair_call(std::shared_ptr<engine::Engine> engine, std::string_view invite_text) {
    auto invite = links::parse_invite_link(invite_text, links::tunnel_domain());
    if (!invite) return std::unexpected(engine::EngineError::invalid(links::invite_error_text(invite.error())));
    const auto config = engine::config_snapshot(*engine);
    if (!config.features->pair)
        return std::unexpected(engine::EngineError::invalid(
            "Rova is turned off in Settings › Features. Turn it on there to start or join a call."));
    if (auto free = ensure_no_pair_call(*engine); !free) return free;
    const auto number = pair_of(*engine)->calls.fetch_add(1);
    {
        std::lock_guard hold(pair_of(*engine)->lock);
        pair_of(*engine)->talking_muted = false;
        JoinedCall call;
        call.number = number;
        call.muted = config.pair->start_muted;
        call.host = invite->host;
        pair_of(*engine)->joined = std::move(call);
    }
    engine::emit_state_changed(*engine);
    pair_of(*engine)->tasks.spawn(unstranded(supervisor_of(*engine)->executor()),
                              guest_join_task(engine, std::move(*invite), pair_display_name(config), number));
    return {};
}

} // namespace wyvel::pair
