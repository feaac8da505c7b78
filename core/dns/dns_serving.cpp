#include "core/dns/dns_serving.hpp"

#include "core/base/log.hpp"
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

#include <array>
#include <cstdint>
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

Result<DnsSockets> bind_dns_sockets(asio::any_io_executor executor, const udp::endpoint& address) {
    error_code ec;
    udp::socket socket(executor);
    if (socket.open(address.protocol(), ec); !ec) socket.bind(address, ec);
    if (!ec) socket.non_blocking(true, ec);
    if (ec) return fail(system_error("couldn't bind the DNS port for UDP", ec));

    tcp::acceptor acceptor(executor);
    const tcp::endpoint stream_address(address.address(), address.port());
    if (acceptor.open(stream_address.protocol(), ec); !ec) {
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(stream_address, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) return fail(system_error("couldn't bind the DNS port for TCP", ec));
    return DnsSockets{std::move(socket), std::move(acceptor)};
}

asio::awaitable<void> dns_serve(DnsSockets sockets, Tld tld) {
    co_await (dns_receive_loop(std::move(sockets.udp), tld) && dns_tcp_accept_loop(std::move(sockets.tcp), tld));
}

asio::awaitable<void> dns_receive_loop(udp::socket socket, Tld tld) {
    // One byte more than a datagram may have: a datagram that fills it was cut short and is dropped.
    std::vector<std::uint8_t> buffer(udp_buffer_size + 1, 0);
    udp::endpoint sender;
    error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    while (true) {
        const std::size_t n = socket.receive_from(asio::buffer(buffer), sender, 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            co_await socket.async_wait(udp::socket::wait_read, asio::use_awaitable);
            continue;
        }
        if (ec == asio::error::interrupted) continue;
        if (ec) {
            log::warn(target, "dns udp receive failed", {{"error", ec.message()}});
            // Waiting for the next datagram keeps a lasting socket error from spinning.
            co_await socket.async_wait(udp::socket::wait_read, asio::use_awaitable);
            continue;
        }
        if (n > udp_buffer_size) {
            log::warn(target, "dns udp receive failed", {{"error", "datagram longer than the buffer"}});
            continue;
        }
        auto answer = dns_answer(std::span(buffer.data(), n), *tld);
        if (!answer) continue;
        // A reply that can't go out now is dropped; the client asks again.
        socket.send_to(asio::buffer(*answer), sender, 0, ec);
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
