#include "core/dns/dns_serving.hpp"

#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/processors.hpp"
#include "core/base/runtime.hpp"
#include "core/base/task.hpp"
#include "core/dns/dns_answer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

namespace wyvel::dns {
namespace {

using boost::system::error_code;
using asio::ip::tcp;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view target = "wyveld::dns";

PortCheck check_of(const error_code& ec) {
    if (!ec) return PortCheck::free;
    return ec == asio::error::access_denied ? PortCheck::needs_setup : PortCheck::in_use;
}

// The bytes of one read, or nothing when the stream ended, failed or took longer than the limit.
asio::awaitable<bool> read_within(tcp::socket& stream, asio::mutable_buffer buffer,
                                  std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(stream.get_executor(), limit);
    auto outcome = co_await (asio::async_read(stream, buffer, asio::as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() != 0) co_return false;
    auto [ec, n] = std::get<0>(outcome);
    co_return !ec && n == buffer.size();
}

asio::awaitable<bool> write_within(tcp::socket& stream, std::vector<std::uint8_t>& bytes,
                                   std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(stream.get_executor(), limit);
    auto outcome = co_await (asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() != 0) co_return false;
    auto [ec, n] = std::get<0>(outcome);
    co_return !ec && n == bytes.size();
}

} // namespace

PortCheck dns_port_check(const udp::endpoint& address) {
    asio::io_context io;
    error_code ec;
    {
        udp::socket socket(io);
        if (socket.open(address.protocol(), ec); ec) return PortCheck::in_use;
        if (socket.bind(address, ec); ec) return check_of(ec);
    }
    tcp::acceptor acceptor(io);
    const tcp::endpoint stream_address(address.address(), address.port());
    if (acceptor.open(stream_address.protocol(), ec); ec) return PortCheck::in_use;
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (acceptor.bind(stream_address, ec); ec) return check_of(ec);
    return PortCheck::free;
}

unsigned dns_udp_sockets() { return std::clamp(usable_processors() / 4, 1u, 4u); }

Result<DnsSockets> bind_dns_sockets(asio::any_io_executor executor, const udp::endpoint& address, unsigned udp_count) {
    error_code ec;
    std::vector<udp::socket> sockets;
    // The port check before binding finds any other holder, since it binds without SO_REUSEPORT.
    for (unsigned i = 0; i < std::max(udp_count, 1u) && !ec; ++i) {
        udp::socket socket(executor);
        socket.open(address.protocol(), ec);
        if (!ec && udp_count > 1) {
            const int on = 1;
            if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
                ec = error_code(errno, boost::system::system_category());
        }
        if (!ec) socket.bind(address, ec);
        if (!ec) socket.non_blocking(true, ec);
        if (!ec) sockets.push_back(std::move(socket));
    }
    if (ec) return fail(system_error("couldn't bind the DNS port for UDP", ec));

    tcp::acceptor acceptor(executor);
    const tcp::endpoint stream_address(address.address(), address.port());
    if (acceptor.open(stream_address.protocol(), ec); !ec) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(stream_address, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) return fail(system_error("couldn't bind the DNS port for TCP", ec));
    return DnsSockets{std::move(sockets), std::move(acceptor)};
}

asio::awaitable<void> dns_serve(DnsSockets sockets, Tld tld) {
    const auto io = unstranded(co_await asio::this_coro::executor);
    // Tied to this frame: when the caller is cancelled, they end with it.
    std::vector<TaskHandle<void>> receivers;
    for (auto& socket : sockets.udp) {
        // A socket's operations run where it was made; move it to its loop's strand.
        auto strand = asio::make_strand(io);
        const auto protocol = socket.local_endpoint().protocol();
        udp::socket moved(strand, protocol, socket.release());
        receivers.push_back(spawn(strand, dns_receive_loop(std::move(moved), tld), OnDrop::abort));
    }
    co_await dns_tcp_accept_loop(std::move(sockets.tcp), tld);
}

asio::awaitable<void> dns_receive_loop(udp::socket socket, Tld tld) {
    // Allocated once: one byte more than a datagram may have, so one that fills it was cut short.
    struct Slot {
        std::array<std::uint8_t, udp_buffer_size + 1> query;
        std::array<std::uint8_t, udp_buffer_size> answer;
        sockaddr_storage sender;
        iovec query_io, answer_io;
    };
    std::vector<Slot> slots(udp_batch);
    std::array<mmsghdr, udp_batch> received{};
    std::array<mmsghdr, udp_batch> replies{};
    for (std::size_t i = 0; i < udp_batch; ++i) {
        auto& slot = slots[i];
        slot.query_io = {slot.query.data(), slot.query.size()};
        received[i].msg_hdr.msg_iov = &slot.query_io;
        received[i].msg_hdr.msg_iovlen = 1;
        received[i].msg_hdr.msg_name = &slot.sender;
    }
    error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    const int fd = socket.native_handle();
    while (true) {
        for (auto& header : received) header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        const int n = ::recvmmsg(fd, received.data(), udp_batch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            if (error != EAGAIN && error != EWOULDBLOCK)
                log::warn(target, "dns udp receive failed", {{"error", std::strerror(error)}});
            // Waiting for the next datagram also keeps a lasting socket error from spinning.
            co_await socket.async_wait(udp::socket::wait_read, asio::use_awaitable);
            continue;
        }
        unsigned ready = 0;
        for (int i = 0; i < n; ++i) {
            auto& slot = slots[static_cast<std::size_t>(i)];
            const std::size_t size = received[static_cast<std::size_t>(i)].msg_len;
            if (size > udp_buffer_size) {
                log::warn(target, "dns udp receive failed", {{"error", "datagram longer than the buffer"}});
                continue;
            }
            auto answer = dns_answer_into(std::span(slot.query.data(), size), *tld, slot.answer);
            if (!answer) continue;
            slot.answer_io = {slot.answer.data(), *answer};
            auto& reply = replies[ready++].msg_hdr;
            reply = {};
            reply.msg_name = &slot.sender;
            reply.msg_namelen = received[static_cast<std::size_t>(i)].msg_hdr.msg_namelen;
            reply.msg_iov = &slot.answer_io;
            reply.msg_iovlen = 1;
        }
        // Replies that can't go out now are dropped; their clients ask again.
        for (unsigned sent = 0; sent < ready;) {
            const int m = ::sendmmsg(fd, replies.data() + sent, ready - sent, MSG_DONTWAIT);
            if (m > 0) {
                sent += static_cast<unsigned>(m);
            } else if (m < 0 && errno == EINTR) {
                continue;
            } else if (m < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                ++sent;  // this one's address was refused; the rest may still go
            } else {
                break;
            }
        }
    }
}

asio::awaitable<void> dns_tcp_accept_loop(tcp::acceptor acceptor, Tld tld) {
    while (true) {
        auto [ec, stream] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
        if (ec) {
            // Out of descriptors, say: a short pause keeps the loop from spinning until one frees.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::use_awaitable);
            continue;
        }
        auto strand = asio::make_strand(acceptor.get_executor());
        asio::co_spawn(strand, dns_tcp_connection(std::move(stream), tld, tcp_io_limit), asio::detached);
    }
}

asio::awaitable<void> dns_tcp_connection(tcp::socket stream, Tld tld, std::chrono::steady_clock::duration io_limit) {
    std::vector<std::uint8_t> message;
    while (true) {
        std::array<std::uint8_t, 2> prefix{};
        if (!co_await read_within(stream, asio::buffer(prefix), io_limit)) break;
        message.assign(std::size_t(prefix[0]) << 8 | prefix[1], 0);
        if (!message.empty() && !co_await read_within(stream, asio::buffer(message), io_limit)) break;
        auto answer = dns_answer(message, *tld);
        if (!answer || answer->size() > 0xffff) break;
        const auto size = answer->size();
        answer->insert(answer->begin(), {std::uint8_t(size >> 8), std::uint8_t(size & 0xff)});
        if (!co_await write_within(stream, *answer, io_limit)) break;
    }
    error_code ec;
    stream.shutdown(tcp::socket::shutdown_both, ec);
    stream.close(ec);
}

} // namespace wyvel::dns
