#include "core/client/events.hpp"

#include "core/base/utf8.hpp"
#include "core/client/connect.hpp"
#include "core/client/exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <deque>
#include <string>
#include <string_view>

namespace wyvel::client {

namespace beast = boost::beast;
namespace http = beast::http;

struct EventReaderState {
    explicit EventReaderState(DaemonSocket s) : socket(std::move(s)) {}

    DaemonSocket socket;
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    std::array<char, 16 * 1024> piece{};
    std::string text;              // received, not yet a complete block
    std::deque<api::Event> queue;  // read, not yet handed out
    bool ended = false;
    bool skipping = false;         // dropping a block that outgrew the limit, up to its end
    bool skip_after_lf = false;    // while skipping: the last byte seen was a line feed
};

namespace {

// Events are small; this only bounds what a runaway block can cost.
constexpr std::size_t block_limit = 8 * 1024 * 1024;
constexpr std::uint32_t head_limit = 64 * 1024;
constexpr std::size_t error_body_limit = 64 * 1024;

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `s[i]`, and its length; `s` is well-formed UTF-8.
char32_t code_point_at(std::string_view s, std::size_t i, std::size_t& length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (byte(k) & 0x3F);
    return c;
}

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t length = 0;
    while (!s.empty() && is_unicode_space(code_point_at(s, 0, length))) s.remove_prefix(length);
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        if (!is_unicode_space(code_point_at(s, start, length))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// Every `data:` line is an event of its own; other lines (names, ids, comments) say nothing here.
void read_block(std::string_view block, std::deque<api::Event>& queue) {
    while (!block.empty()) {
        auto end = block.find('\n');
        std::string_view line = block.substr(0, end);
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("data:")) continue;
        // Decoded per line, not per chunk, so a character split between chunks arrives whole.
        std::string data = utf8_lossy(line.substr(5));
        if (auto event = api::read_event(trim_unicode_space(data))) queue.push_back(std::move(*event));
    }
}

// Only two line feeds in a row end a block; CR LF pairs do not.
void take_text(EventReaderState& s, std::string_view piece) {
    if (s.skipping) {
        std::size_t rest = 0;
        if (s.skip_after_lf && piece.starts_with('\n')) {
            rest = 1;
        } else if (auto at = piece.find("\n\n"); at != std::string_view::npos) {
            rest = at + 2;
        } else {
            if (!piece.empty()) s.skip_after_lf = piece.back() == '\n';
            return;
        }
        s.skipping = false;
        piece.remove_prefix(rest);
    }
    std::size_t search = s.text.empty() ? 0 : s.text.size() - 1;
    s.text.append(piece);
    std::size_t from = 0;
    for (auto end = s.text.find("\n\n", search); end != std::string::npos; end = s.text.find("\n\n", from)) {
        read_block(std::string_view(s.text).substr(from, end - from), s.queue);
        from = end + 2;
    }
    s.text.erase(0, from);
    if (s.text.size() > block_limit) {
        s.skip_after_lf = s.text.back() == '\n';
        s.text.clear();
        s.text.shrink_to_fit();
        s.skipping = true;
    }
}

void end_stream(EventReaderState& s) {
    s.ended = true;
    s.text.clear();
    s.skipping = false;
}

// A refused stream is an error like any other answer's, not a stream that ends at once.
asio::awaitable<ClientError> refusal(std::shared_ptr<EventReaderState> state, unsigned status) {
    std::string body;
    while (!state->parser.is_done() && body.size() < error_body_limit) {
        auto& piece = state->parser.get().body();
        piece.data = state->piece.data();
        piece.size = state->piece.size();
        auto [ec, n] = co_await http::async_read_some(state->socket, state->buffer, state->parser,
                                                      asio::as_tuple(asio::use_awaitable));
        if (ec && ec != http::error::need_buffer) break;
        body.append(state->piece.data(), state->piece.size() - piece.size);
    }
    co_return api_error_from_body(status, body);
}

} // namespace

asio::awaitable<std::expected<EventReader, ClientError>> event_stream(std::filesystem::path endpoint) {
    http::request<http::empty_body> request(http::verb::get, "/v1/events", 11);
    request.set(http::field::host, "wyveld");
    request.set(http::field::accept, "text/event-stream");

    auto socket = co_await connect_endpoint(endpoint);
    if (!socket) co_return std::unexpected(socket.error());
    auto state = std::make_shared<EventReaderState>(std::move(*socket));

    auto [write_ec, written] = co_await http::async_write(state->socket, request, asio::as_tuple(asio::use_awaitable));
    if (write_ec) co_return std::unexpected(ClientError::transport(write_ec.message()));
    state->parser.header_limit(head_limit);
    // The body never ends on its own; each block is bounded instead.
    state->parser.body_limit(boost::none);
    auto [read_ec, read] = co_await http::async_read_header(state->socket, state->buffer, state->parser,
                                                            asio::as_tuple(asio::use_awaitable));
    if (read_ec) co_return std::unexpected(ClientError::transport(read_ec.message()));
    const unsigned status = state->parser.get().result_int();
    if (status < 200 || status > 299) co_return std::unexpected(co_await refusal(state, status));
    co_return EventReader{std::move(state)};
}

asio::awaitable<std::optional<api::Event>> next_server_event(EventReader reader) {
    if (!reader.state) co_return std::nullopt;
    auto& s = *reader.state;
    while (true) {
        if (!s.queue.empty()) {
            api::Event event = std::move(s.queue.front());
            s.queue.pop_front();
            co_return event;
        }
        if (s.ended) co_return std::nullopt;
        if (s.parser.is_done()) {
            end_stream(s);
            continue;
        }
        auto& body = s.parser.get().body();
        body.data = s.piece.data();
        body.size = s.piece.size();
        auto [ec, n] =
            co_await http::async_read_some(s.socket, s.buffer, s.parser, asio::as_tuple(asio::use_awaitable));
        if (ec == http::error::need_buffer) ec = {};
        // A broken connection would fail every later read too: it ends the stream.
        if (ec) {
            end_stream(s);
            continue;
        }
        take_text(s, std::string_view(s.piece.data(), s.piece.size() - body.size));
    }
}

} // namespace wyvel::client
