#pragma once
// Drives a listener's protocol code (HTTP/1.1 or HTTP/2) over a socket pair: a client sends its
// bytes, ends its side and reads every answer, while a stand-in for the request pipeline serves
// each request by what its path asks for (see proxy_harness.cpp).

#include "core/proxy/connections/connection.hpp"

#include <string>
#include <string_view>

namespace wyvel::fuzz {

using Serve = asio::awaitable<void> (*)(proxy::PlainStream&, boost::beast::flat_buffer&,
                                        const proxy::ConnectionContext&);

struct Served {
    std::string answer;               // every byte the client received
    std::size_t requests = 0;         // requests the pipeline was given
    std::uint64_t body_bytes = 0;     // request body bytes it read
};

// `sent` goes to `serve` in pieces whose sizes come from `split` (so reads end at varied places).
Served serve_bytes(Serve serve, std::string_view sent, std::string_view split = {});

} // namespace wyvel::fuzz
