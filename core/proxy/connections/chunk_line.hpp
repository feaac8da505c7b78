#pragma once
// The size line that opens a chunk of a chunked HTTP/1.1 body, written into the caller's buffer
// so that it goes out in the same write as the chunk.

#include <boost/asio/buffer.hpp>

#include <array>
#include <charconv>
#include <cstddef>

namespace wyvel::proxy {

using ChunkLineBuffer = std::array<char, 24>;

inline boost::asio::const_buffer chunk_size_line(ChunkLineBuffer& into, std::size_t size) {
    auto done = std::to_chars(into.data(), into.data() + 16, size, 16);
    *done.ptr++ = '\r';
    *done.ptr++ = '\n';
    return boost::asio::buffer(into.data(), static_cast<std::size_t>(done.ptr - into.data()));
}

} // namespace wyvel::proxy
