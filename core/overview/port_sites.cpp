#include "core/overview/port_sites.hpp"

#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/overview/overview_of.hpp"
#include "core/site_processes/port_states_of.hpp"
#include "core/site_processes/site_views.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_changes.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace wyvel::overview {

bool port_answers(std::uint16_t port, std::chrono::milliseconds limit) {
    auto try_connect = [&](int family) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            v6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        }
        bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, static_cast<int>(limit.count())) == 1) {
                int error = 0;
                socklen_t size = sizeof(error);
                connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
            }
        }
        ::close(fd);
        return connected;
    };
    return try_connect(AF_INET) || try_connect(AF_INET6);
}

bool port_state_changed(engine::Engine& engine, std::uint16_t port, bool answers) {
    return port_states_of(engine) && port_states_of(engine)->set(port, answers);
}

std::vector<std::uint16_t> own_ports(const engine::Engine& engine) {
    const auto configured = engine::ports_snapshot(engine);
    const auto bound = engine::listening_snapshot(engine);
    std::vector<std::uint16_t> ports{configured.http, configured.https, configured.dns};
    for (auto port : {bound.http, bound.https, bound.dns, bound.share}) {
        if (port != 0) ports.push_back(port);
    }
    if (bound.endpoint.listening && bound.endpoint.port) ports.push_back(*bound.endpoint.port);
    std::ranges::sort(ports);
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

asio::awaitable<engine::EngineResult<void>> set_site_proxy(std::shared_ptr<engine::Engine> engine, std::string name,
                                                           std::optional<std::uint16_t> port) {
    using engine::EngineError;
    if (auto site = sites::site_by_name(*engine, name); !site) co_return std::unexpected(std::move(site.error()));
    if (port && *port == 0) co_return std::unexpected(EngineError::invalid("Use a port number, like 3000."));
    if (port && std::ranges::binary_search(own_ports(*engine), *port)) {
        co_return std::unexpected(
            EngineError::invalid(fmt::format("Port {} is Quenlo's own. Use the port your app listens on.", *port)));
    }
    auto save = [engine, name, port] { return sites::set_site_port(*engine, name, port); };
    auto saved = co_await run_blocking(std::move(save));
    if (!saved) co_return std::unexpected(EngineError::other(saved.error().message()));
    if (!*saved) co_return std::move(*saved);
    if (supervisor_of(*engine))
        co_await supervisor::stop_named_process(supervisor_of(*engine), "site:" + name);
    if (port && overview_of(*engine)) {
        auto ask = [engine, port = *port] {
            port_state_changed(*engine, port, port_answers(port, overview_of(*engine)->port_limit));
        };
        co_await run_blocking(std::move(ask));
    }
    engine::emit_state_changed(*engine);
    co_return engine::EngineResult<void>{};
}

void recheck_port_sites(engine::Engine& engine) {
    if (!overview_of(engine)) return;
    auto& state = *overview_of(engine);
    std::vector<std::uint16_t> ports;
    for (const auto& site : *sites::sites_snapshot(engine)) {
        if (site.kind.variant == sites::KindVariant::Port) ports.push_back(site.kind.port);
    }
    std::ranges::sort(ports);
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    if (port_states_of(engine)) port_states_of(engine)->keep_only(ports);
    bool changed = false;
    for (auto port : ports) changed = port_state_changed(engine, port, port_answers(port, state.port_limit)) || changed;
    if (changed) engine::emit_state_changed(engine);
}

asio::awaitable<void> port_sites_loop(std::weak_ptr<engine::Engine> weak) {
    while (true) {
        auto engine = weak.lock();
        if (!engine || !overview_of(*engine)) co_return;
        const auto period = overview_of(*engine)->port_recheck;
        auto work = [engine] { recheck_port_sites(*engine); };
        engine.reset();
        co_await run_blocking(std::move(work));
        co_await sleep_for(period);
    }
}

} // namespace wyvel::overview
