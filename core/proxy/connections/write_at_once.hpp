#pragma once
// An awaited write that is done at once still costs its loop another turn before the coroutine goes
// on, and on loopback most writes are. So a socket in non-blocking mode is written here first, and
// only what it didn't take is left for an awaited write.

#include "core/proxy/connections/tls_stream.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

namespace wyvel::proxy {

// What of `buffers` the socket didn't take: nothing once it took all or failed with `error`. A
// socket left blocking takes nothing here, so that a slow reader can't stop the loop.
template <class Buffers>
boost::beast::buffers_suffix<Buffers> write_at_once(boost::asio::ip::tcp::socket& socket, const Buffers& buffers,
                                                    boost::system::error_code& error) {
    boost::beast::buffers_suffix<Buffers> rest(buffers);
    error = {};
    if (!socket.non_blocking()) return rest;
    const std::size_t taken = socket.write_some(buffers, error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) error = {};
    rest.consume(error ? boost::asio::buffer_size(buffers) : taken);
    return rest;
}

template <class Buffers>
boost::beast::buffers_suffix<Buffers> write_at_once(boost::beast::tcp_stream& stream, const Buffers& buffers,
                                                    boost::system::error_code& error) {
    return write_at_once(stream.socket(), buffers, error);
}

// A TLS stream seals what it takes into records and sends them; those the socket didn't take
// are left to an awaited write too, which `sending` tells.
template <class Buffers>
boost::beast::buffers_suffix<Buffers> write_at_once(TlsStream& stream, const Buffers& buffers, boost::system::error_code& error) {
    boost::beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(stream.write_now(buffers, error));
    if (error) rest.consume(boost::asio::buffer_size(buffers));
    return rest;
}

inline bool sending(TlsStream& stream) { return stream.sending(); }
inline bool sending(boost::beast::tcp_stream&) { return false; }

} // namespace wyvel::proxy
