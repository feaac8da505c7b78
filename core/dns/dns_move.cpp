#include "core/dns/dns_move.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/dns/dns_of.hpp"
#include "core/dns/dns_server.hpp"
#include "core/dns/dns_serving.hpp"
#include "core/dns/dns_status.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/platform/files.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace wyvel::dns {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view target = "wyveld::dns";
constexpr auto old_server_limit = std::chrono::seconds(5);

// Set-up's own change, apart from the settings: the port it moved the server to. A port the user
// chose is never in it, so Remove never takes one of theirs.
fs::path moved_marker(const engine::Engine& engine) { return data_dir_of(engine) / "setup" / "dns-port"; }

std::optional<std::uint16_t> parsed_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

// As the daemon's start reads it: a port there is the user's, whatever the settings say.
bool port_from_environment() {
    const char* text = std::getenv("WYVEL_DNS_PORT");
    return text && parsed_port(text);
}

std::optional<std::uint16_t> read_marker(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    return parsed_port(text);
}

// Both UDP and TCP, on 127.0.0.1 as the server binds.
std::optional<std::uint16_t> free_dns_port() {
    for (unsigned port = first_moved_port; port < first_moved_port + moved_port_tries; ++port) {
        const asio::ip::udp::endpoint address(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port));
        if (dns_port_check(address) == PortCheck::free) return static_cast<std::uint16_t>(port);
    }
    return std::nullopt;
}

// One move at a time: a second would race the first for the settings and the server.
struct MoveTurn {
    explicit MoveTurn(DnsState& state) : state(state), held(!state.moving.exchange(true)) {}
    ~MoveTurn() {
        if (held) state.moving = false;
    }
    DnsState& state;
    bool held;
};

engine::EngineError busy() {
    return engine::EngineError::invalid("Quenlo's DNS server is moving to another port already. Try again in a moment.");
}

} // namespace

void spawn_dns_server(const std::shared_ptr<engine::Engine>& engine, asio::any_io_executor executor, std::uint16_t port) {
    DnsServerSettings settings;
    settings.port = port;
    settings.tld = engine::tld_snapshot(*engine);
    settings.data_dir = data_dir_of(*engine);
    auto& state = *dns_of(*engine);
    std::lock_guard lock(state.server_lock);
    state.server_executor = executor;
    state.server = state.tasks.spawn(executor, run_dns_server(std::move(settings), engine));
}

asio::awaitable<void> move_dns_server(std::shared_ptr<engine::Engine> engine, std::uint16_t port) {
    auto& state = *dns_of(*engine);
    TaskHandle<void> old;
    asio::any_io_executor executor;
    {
        std::lock_guard lock(state.server_lock);
        old = std::move(state.server);
        executor = state.server_executor;
    }
    if (!executor) executor = co_await asio::this_coro::executor;
    old.abort();
    using namespace asio::experimental::awaitable_operators;
    (void)co_await (old.join() || sleep_for(old_server_limit));
    // The old port's trouble is no longer the server's.
    set_dns_problem(*engine, std::nullopt);
    engine::update_listening(*engine, [port](engine::Listening& l) { l.dns = port; });
    spawn_dns_server(engine, executor, port);
    log::info(target, "dns moved", {{"port", port}});
    engine::emit_state_changed(*engine);
}

asio::awaitable<engine::EngineResult<FreedPort>> free_port_53(std::shared_ptr<engine::Engine> engine) {
    MoveTurn turn(*dns_of(*engine));
    if (!turn.held) co_return std::unexpected(busy());
    const auto settings = engine::config_snapshot(*engine);
    const auto listening = engine::listening_snapshot(*engine);
    const std::uint16_t now = listening.dns != 0 ? listening.dns : settings.ports->dns;
    if (now != default_dns_port) co_return FreedPort{now, false};
    if (port_from_environment())
        co_return std::unexpected(engine::EngineError::invalid(
            "Quenlo's DNS server listens on port 53 because WYVEL_DNS_PORT says so, and NetworkManager's dnsmasq needs "
            "that port. Set WYVEL_DNS_PORT to a free port above 1023, restart Quenlo and run setup again."));

    auto pick = [] { return free_dns_port(); };
    auto picked = co_await run_blocking(std::move(pick));
    if (!picked || !*picked)
        co_return std::unexpected(engine::EngineError::other(fmt::format(
            "No port from {} to {} is free for Quenlo's DNS server. Set `dns` under [ports] in config.toml to a free "
            "port above 1023, restart Quenlo and run setup again.",
            first_moved_port, first_moved_port + moved_port_tries - 1)));
    const std::uint16_t port = **picked;
    const auto marker = moved_marker(*engine);
    auto mark = [marker, port] { return platform::write_atomically(marker, fmt::format("{}\n", port), 0644); };
    auto marked = co_await run_blocking(std::move(mark));
    if (!marked)
        co_return std::unexpected(engine::EngineError::other(fmt::format(
            "Quenlo couldn't note its move of the DNS server in {}. Check that the folder is writable, then run setup again.",
            marker.string())));
    auto saved = engine::change_settings(*engine, [port](config::Config& config) { config.ports->dns = port; });
    if (!saved) {
        std::error_code ec;
        fs::remove(marker, ec);
        co_return std::unexpected(std::move(saved.error()));
    }
    co_await move_dns_server(engine, port);
    co_return FreedPort{port, true};
}

asio::awaitable<engine::EngineResult<std::uint16_t>> restore_dns_port(std::shared_ptr<engine::Engine> engine) {
    MoveTurn turn(*dns_of(*engine));
    if (!turn.held) co_return std::unexpected(busy());
    const auto marker = moved_marker(*engine);
    auto read = [marker] { return read_marker(marker); };
    auto moved = co_await run_blocking(std::move(read));
    const auto settings = engine::config_snapshot(*engine);
    const auto listening = engine::listening_snapshot(*engine);
    const std::uint16_t now = listening.dns != 0 ? listening.dns : settings.ports->dns;
    if (!moved || !*moved) co_return now;

    // A port the user chose since is theirs now.
    if (settings.ports->dns == **moved) {
        auto saved = engine::change_settings(*engine, [](config::Config& config) { config.ports->dns = default_dns_port; });
        if (!saved) co_return std::unexpected(std::move(saved.error()));
    }
    std::error_code ec;
    fs::remove(marker, ec);
    if (settings.ports->dns != **moved || port_from_environment()) co_return now;
    co_await move_dns_server(engine, default_dns_port);
    co_return default_dns_port;
}

} // namespace wyvel::dns
