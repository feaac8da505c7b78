#include "core/pair/hosting.hpp"

#include "core/base/log.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/pair_settings.hpp"
#include "core/downloads/publishers.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/pair/links/hub.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/pair_state.hpp"
#include "core/pair/relay_servers.hpp"
#include "core/ports/free_port.hpp"
#include "core/proxy/proxy_of.hpp"
#include "core/proxy/tunnel/pair_slot.hpp"
#include "core/sharing/quick_tunnel.hpp"
#include "core/sharing/sharing_of.hpp"
#include "core/sharing/sharing_settings.hpp"
#include "core/sharing/sharing_state.hpp"
#include "core/sharing/tunnel_program.hpp"
#include "core/supervisor/supervisor.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace wyvel::pair {

namespace {

constexpr std::string_view log_target = "wyvel::pair";

using Clock = std::chrono::steady_clock;
using Kind = supervisor::ProcessStatus::Kind;
using engine::EngineError;
using engine::EngineResult;

std::string process_name(const std::string& label) { return "pair:" + label; }

IceServer stun_server() {
    const auto& host = downloads::publishers().stun_host;
    return IceServer{{"stun:" + (host.empty() ? std::string("stun.cloudflare.com") : host) + ":3478"}, {}, {}};
}

std::vector<std::string> output_lines(const engine::Engine& engine, const std::string& key) {
    std::vector<std::string> lines;
    for (auto& line : supervisor_of(engine)->logs().recent(key, 200)) lines.push_back(std::move(line.text));
    return lines;
}

void set_pair_host(engine::Engine& engine, std::optional<std::string> host) {
    if (proxy_of(engine)) proxy::set_pair_tunnel_host(*proxy_of(engine), std::move(host));
}

asio::awaitable<void> stop_process(std::shared_ptr<engine::Engine> engine, std::string key) {
    if (supervisor_of(*engine))
        co_await supervisor::stop_named_process(supervisor_of(*engine), std::move(key));
}

// Follows the call's tunnel until it is live, through restarts and new addresses, until the call
// ends, its process fails for good, or no address came in time.
asio::awaitable<void> watch_tunnel(std::shared_ptr<engine::Engine> engine, std::uint64_t number, std::string key,
                                   std::string metrics) {
    const auto times = pair_of(*engine)->times;
    auto deadline = Clock::now() + times.give_up;
    std::optional<std::string> live_address;
    sharing::QuickPublishCheck check;
    check.checks = sharing_of(*engine)->checks;
    check.metrics = metrics;
    check.cache = &sharing_of(*engine)->name_servers;
    auto connecting_again = [&] {
        live_address.reset();
        deadline = Clock::now() + times.give_up;
        set_hosted_state(*engine, number, "connecting", std::nullopt, std::nullopt);
    };
    while (true) {
        if (!is_hosted_call(*engine, number)) co_return;
        const auto status = supervisor_of(*engine)->process_status(key);
        if (status.kind == Kind::failed) {
            set_hosted_state(*engine, number, "failed", std::nullopt, status.message);
            co_return;
        }
        if (status.kind == Kind::restarting && live_address) connecting_again();

        auto address = co_await sharing::quick_tunnel_address_from_metrics(metrics);
        if (!address && (status.kind == Kind::starting || status.kind == Kind::running))
            address = sharing::find_quick_tunnel_address(output_lines(*engine, key));
        if (address && live_address && *address != *live_address) connecting_again();
        if (address && address != live_address) {
            if (co_await sharing::quick_address_ready(*address, &check)) {
                if (!is_hosted_call(*engine, number)) co_return;
                live_address = address;
                log::info(log_target, "pair session is live", {{"url", *address}});
                set_hosted_state(*engine, number, "live", *address, std::nullopt);
            }
        }
        if (!live_address && !check.waiting() && Clock::now() > deadline) {
            co_await stop_process(engine, key);
            set_hosted_state(*engine, number, "failed", std::nullopt, std::string(sharing::quick_tunnel_timeout_text));
            co_return;
        }
        co_await sleep_for(live_address ? times.poll_live : times.poll_waiting);
    }
}

std::string random_label() {
    std::uint8_t bytes[4];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Keeps the output of the three newest stopped earlier call tunnels and drops the rest.
void trim_process_logs(engine::Engine& engine, const std::string& keep) {
    struct Old {
        std::string name;
        std::int64_t newest = 0;
    };
    std::vector<Old> old;
    for (const auto& span : supervisor_of(engine)->logs().sources()) {
        const auto& name = span.id;
        if (name.size() <= 5 || !name.starts_with("pair:") || name == keep) continue;
        const auto kind = supervisor_of(engine)->process_status(name).kind;
        if (kind == Kind::starting || kind == Kind::running || kind == Kind::restarting) continue;
        old.push_back({name, static_cast<std::int64_t>(span.last_at_ms)});
    }
    std::ranges::sort(old, [](const Old& a, const Old& b) {
        if (a.newest != b.newest) return a.newest > b.newest;
        return a.name > b.name;
    });
    for (std::size_t i = 3; i < old.size(); ++i) supervisor_of(engine)->logs().remove(old[i].name);
}

} // namespace

asio::awaitable<EngineResult<void>> start_pair_call(std::shared_ptr<engine::Engine> engine, bool share) {
    if (!engine::features_snapshot(*engine).pair)
        co_return std::unexpected(EngineError::invalid(
            "Rova is turned off in Settings › Features. Turn it on there to start or join a call."));
    if (auto none = ensure_no_pair_call(*engine); !none) co_return std::unexpected(std::move(none.error()));
    const auto share_port = engine::listening_snapshot(*engine).share;
    if (share_port == 0 || !supervisor_of(*engine) || !sharing_of(*engine))
        co_return std::unexpected(EngineError::other("Sharing isn't ready yet. Try again in a moment."));

    auto code = links::new_invite_code();
    const auto label = random_label();
    if (!code || label.empty()) co_return std::unexpected(EngineError::other(links::invite_error_text(links::InviteError::no_random)));
    const std::uint64_t number = pair_of(*engine)->calls.fetch_add(1) + 1;

    std::vector<IceServer> ice{stun_server()};
    bool relay = false;
    auto read = [engine] { return sharing::read_sharing_secrets(*engine).record.turn_key; };
    auto key = co_await run_blocking(std::move(read));
    if (key && *key) {
        auto minted = co_await mint_relay_servers(**key);
        if (!minted) {
            log_and_publish(*engine, "The relay isn't available for this call. " + minted.error());
        } else if (!minted->empty()) {
            ice.insert(ice.end(), minted->begin(), minted->end());
            relay = true;
        }
    }

    {
        std::lock_guard hold(pair_of(*engine)->lock);
        auto& state = *pair_of(*engine);
        if (state.hosted)
            co_return std::unexpected(EngineError::invalid("You're already hosting a Rova call. End it first."));
        if (state.joined && !state.joined->finished())
            co_return std::unexpected(EngineError::invalid("You're already in a Rova call. Leave it first."));
        state.joined.reset();
        state.talking_muted = false;
        HostedCall call;
        call.label = label;
        call.session.invite = *code;
        call.ice_servers = std::move(ice);
        call.number = number;
        call.host_sharing = share;
        call.muted_host = engine::pair_snapshot(*engine).start_muted;
        call.relay = relay;
        state.hosted = std::move(call);
    }
    engine::emit_state_changed(*engine);

    const auto name = process_name(label);
    const auto host_header = label + std::string(tunnel_host_suffix);
    trim_process_logs(*engine, name);
    auto fail = [&](std::string text) -> EngineResult<void> {
        set_hosted_state(*engine, number, "failed", std::nullopt, text);
        return std::unexpected(EngineError::other(std::move(text)));
    };
    auto program = co_await sharing::ensure_cloudflared(engine);
    if (!program) co_return fail(std::move(program.error()));
    auto port = co_await run_blocking(ports::free_local_port);
    if (!port) co_return fail(port.error().message());
    const auto metrics = fmt::format("127.0.0.1:{}", *port);
    auto launch =
        sharing::new_supervised_process(name, *program, sharing::cloudflared_tunnel_args(share_port, host_header, metrics));
    auto started = co_await supervisor::ensure_process_running(supervisor_of(*engine), std::move(launch));
    if (!started) co_return fail(started.error().message());
    if (!is_hosted_call(*engine, number)) {
        // Ended while the tunnel started: nothing may keep running for it.
        co_await stop_process(engine, name);
        co_return EngineResult<void>{};
    }
    set_pair_host(*engine, host_header);
    pair_of(*engine)->tasks.spawn(unstranded(supervisor_of(*engine)->executor()),
                                  watch_tunnel(engine, number, name, metrics));
    co_return EngineResult<void>{};
}

EngineResult<void> new_invite(engine::Engine& engine) {
    auto code = links::new_invite_code();
    if (!code) return std::unexpected(EngineError::invalid(links::invite_error_text(code.error())));
    {
        std::lock_guard hold(pair_of(engine)->lock);
        auto& hosted = pair_of(engine)->hosted;
        if (!hosted) return std::unexpected(no_call_error());
        hosted->session.invite = *code;
        hosted->session.knocks.clear();
        hosted->knock_browsers.clear();
        hosted->knock_avatars.clear();
        for (auto& [id, link] : hosted->knock_links) link->send_final(signal::InviteEnded{});
        hosted->knock_links.clear();
    }
    engine::emit_state_changed(engine);
    return {};
}

asio::awaitable<EngineResult<void>> end_pair_call(std::shared_ptr<engine::Engine> engine) {
    std::optional<HostedCall> hosted;
    std::optional<JoinedCall> joined;
    {
        std::lock_guard hold(pair_of(*engine)->lock);
        hosted = std::exchange(pair_of(*engine)->hosted, std::nullopt);
        joined = std::exchange(pair_of(*engine)->joined, std::nullopt);
    }
    if (!hosted && !joined) co_return std::unexpected(no_call_error());
    if (hosted) {
        hosted->session.knocks.clear();
        hosted->session.people.clear();
        for (auto& [peer, link] : hosted->peer_links) link->send_final(signal::Bye{});
        for (auto& [knock, link] : hosted->knock_links) link->send_final(signal::Bye{});
        if (hosted->helper) send_helper_end(*hosted->helper);
        // Guests reach us through the tunnel: stopping it before they have the goodbye would
        // leave them retrying a call that is over.
        const auto said_bye = [&] {
            const auto done = [](const auto& entry) { return entry.second->done(); };
            return std::ranges::all_of(hosted->peer_links, done) && std::ranges::all_of(hosted->knock_links, done);
        };
        for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
             !said_bye() && std::chrono::steady_clock::now() < limit;)
            co_await sleep_for(std::chrono::milliseconds(20));
        set_pair_host(*engine, std::nullopt);
        co_await stop_process(engine, process_name(hosted->label));
    }
    if (joined) {
        if (joined->uplink) (*joined->uplink)->send_final(signal::Bye{});
        if (joined->helper) send_helper_end(*joined->helper);
    }
    engine::emit_state_changed(*engine);
    co_return EngineResult<void>{};
}

} // namespace wyvel::pair
