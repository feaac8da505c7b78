#pragma once
// Reads a guest's websocket messages from the raw connection the share listener hands over (its
// upgrade is already answered, so the frames are read here): masked client frames, fragments
// joined up to the message limit, pings answered through the link's queue.

#include "core/base/result.hpp"
#include "core/base/runtime.hpp"
#include "core/pair/links/link_queue.hpp"
#include "core/proxy/exchange.hpp"

#include <optional>
#include <string>

namespace wyvel::pair {

class FrameReader {
public:
    FrameReader(proxy::ByteStream& stream, LinkQueue& replies, std::size_t limit)
        : stream_(stream), replies_(replies), limit_(limit) {}

    // The next text message; none when the peer closed, broke the protocol or sent more than the limit.
    asio::awaitable<std::optional<std::string>> next_text();

private:
    asio::awaitable<bool> fill(std::size_t count);

    proxy::ByteStream& stream_;
    LinkQueue& replies_;
    std::size_t limit_;
    std::string buffer_;
};

} // namespace wyvel::pair
