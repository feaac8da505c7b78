#include "core/overview/port_sites.hpp"

#include "core/engine/engine.hpp"
#include "core/engine/operations.hpp"
#include "core/site_processes/site_views.hpp"
#include "core/sites/site_registry.hpp"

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
    return engine.port_states && engine.port_states->set(port, answers);
}

void recheck_port_sites(engine::Engine& engine) {
    if (!engine.overview) return;
    auto& state = *engine.overview;
    std::vector<std::uint16_t> ports;
    for (const auto& site : *sites::sites_snapshot(engine)) {
        if (site.kind.variant == sites::KindVariant::Port) ports.push_back(site.kind.port);
    }
    std::ranges::sort(ports);
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    if (engine.port_states) engine.port_states->keep_only(ports);
    bool changed = false;
    for (auto port : ports) changed = port_state_changed(engine, port, port_answers(port, state.port_limit)) || changed;
    if (changed) engine::emit_state_changed(engine);
}

asio::awaitable<void> port_sites_loop(std::weak_ptr<engine::Engine> weak) {
    while (true) {
        auto engine = weak.lock();
        if (!engine || !engine->overview) co_return;
        const auto period = engine->overview->port_recheck;
        auto work = [engine] { recheck_port_sites(*engine); };
        engine.reset();
        co_await run_blocking(std::move(work));
        co_await sleep_for(period);
    }
}

} // namespace wyvel::overview
