#include "core/pair/links/frame_reader.hpp"

#include <array>

namespace wyvel::pair {

asio::awaitable<bool> FrameReader::fill(std::size_t count) {
    std::array<char, 16384> chunk;
    while (buffer_.size() < count) {
        auto read = co_await stream_.read_some(chunk);
        if (!read || *read == 0) co_return false;
        buffer_.append(chunk.data(), *read);
    }
    co_return true;
}

asio::awaitable<std::optional<std::string>> FrameReader::next_text() {
    std::string message;
    bool in_text = false;
    bool in_binary = false;
    while (true) {
        if (!co_await fill(2)) co_return std::nullopt;
        const auto b0 = static_cast<std::uint8_t>(buffer_[0]);
        const auto b1 = static_cast<std::uint8_t>(buffer_[1]);
        const bool fin = (b0 & 0x80) != 0;
        const std::uint8_t opcode = b0 & 0x0f;
        if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0) co_return std::nullopt;  // no extensions; clients mask
        std::uint64_t length = b1 & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
            if (!co_await fill(4)) co_return std::nullopt;
            length = (static_cast<std::uint8_t>(buffer_[2]) << 8) | static_cast<std::uint8_t>(buffer_[3]);
            header = 4;
        } else if (length == 127) {
            if (!co_await fill(10)) co_return std::nullopt;
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<std::uint8_t>(buffer_[i]);
            header = 10;
        }
        const bool control = (opcode & 0x8) != 0;
        if (control && (length > 125 || !fin)) co_return std::nullopt;
        if (length > limit_ || message.size() + length > limit_) co_return std::nullopt;
        if (!co_await fill(header + 4 + length)) co_return std::nullopt;
        const char* mask = buffer_.data() + header;
        std::string payload = buffer_.substr(header + 4, length);
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        buffer_.erase(0, header + 4 + length);

        switch (opcode) {
        case 0x8: co_return std::nullopt;
        case 0x9: {
            // A pong carries the ping's payload back.
            std::string pong;
            pong.push_back(static_cast<char>(0x8a));
            pong.push_back(static_cast<char>(payload.size()));
            pong += payload;
            replies_.send_frame(std::move(pong));
            continue;
        }
        case 0xa: continue;
        case 0x1:
        case 0x2:
            if (in_text || in_binary) co_return std::nullopt;
            in_text = opcode == 0x1;
            in_binary = opcode == 0x2;
            break;
        case 0x0:
            if (!in_text && !in_binary) co_return std::nullopt;
            break;
        default: co_return std::nullopt;
        }
        if (in_text) message += payload;
        if (fin) {
            if (in_text) co_return message;
            // Binary messages carry nothing of the protocol: skipped.
            in_binary = false;
            message.clear();
        }
    }
}

} // namespace wyvel::pair
