#pragma once
// The sending end of one link: messages waiting for the socket, bounded in bytes. Sending never
// waits; a link whose reader falls so far behind that its queue passes the bound is closed, and
// its guest comes back with a fresh picture of the call.

#include "core/base/notify.hpp"
#include "core/base/runtime.hpp"
#include "core/pair/links/signals.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace wyvel::pair {

class LinkQueue {
public:
    explicit LinkQueue(std::size_t byte_limit) : limit_(byte_limit) {}

    // False when the link has closed (the signal is dropped).
    bool send(const Signal& signal);
    // A last signal: the link closes once it is written.
    void send_final(const Signal& signal);
    // A command for the pair helper; `last` closes the link after it.
    bool send_command(const ToHelper& command, bool last = false);
    // A websocket frame as it goes on the wire (a pong, a close).
    bool send_frame(std::string frame);
    void close();
    // Closes the link once what is queued is written.
    void finish();
    bool closed() const;
    bool overflowed() const;

    // The reader saw the peer's end of the link.
    void reader_ended();
    asio::awaitable<void> wait_reader_ended();
    // Nothing more goes out on the socket: written and closed, or given up.
    void mark_done();
    bool done() const;

    // A text message, or a whole websocket frame when `frame` is set.
    struct Outgoing {
        std::string bytes;
        bool frame = false;
    };
    // The next message to write; none once the link is closed and nothing is left to write.
    asio::awaitable<std::optional<Outgoing>> next();
    // Ends once the link is closed (not merely finishing): a writer races its socket write
    // against this, so a reader that stopped reading can't hold the link open.
    asio::awaitable<void> wait_closed();

private:
    bool push(Outgoing message, bool last);

    mutable std::mutex lock_;
    std::deque<Outgoing> frames_;
    std::size_t bytes_ = 0;
    std::size_t limit_;
    bool closed_ = false;      // nothing more is taken
    bool finishing_ = false;   // closed after what is queued
    bool overflowed_ = false;
    bool reader_ended_ = false;
    bool done_ = false;
    Notify ready_;
    Notify closing_;  // the writer's wait_closed
    Notify reader_ending_;  // the writer's wait_reader_ended
};

using LinkSender = std::shared_ptr<LinkQueue>;

// One text message as a server's websocket frame (unmasked).
std::string text_frame(std::string_view text);
std::string close_frame(std::uint16_t code);

} // namespace wyvel::pair
