#pragma once
// Servers of sites often leave Nagle's algorithm on, so on a connection kept for more
// than one exchange each small write after their first waits for our acknowledgement, which the
// kernel delays by up to 40 ms once a connection is past its first segments. Asked before each
// read; the kernel forgets it again on its own.

#include <boost/asio/ip/tcp.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace wyvel::proxy {

inline void acknowledge_at_once(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

inline void acknowledge_at_once(boost::asio::ip::tcp::socket& socket) { acknowledge_at_once(socket.native_handle()); }

} // namespace wyvel::proxy
