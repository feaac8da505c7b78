#include "core/pair/links/link_queue.hpp"

namespace wyvel::pair {

namespace {

std::string frame(std::uint8_t opcode, std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 10);
    out.push_back(static_cast<char>(0x80 | opcode));
    const auto size = payload.size();
    if (size < 126) {
        out.push_back(static_cast<char>(size));
    } else if (size <= 0xffff) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(size >> 8));
        out.push_back(static_cast<char>(size & 0xff));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
    }
    out.append(payload);
    return out;
}

} // namespace

std::string text_frame(std::string_view text) { return frame(0x1, text); }

std::string close_frame(std::uint16_t code) {
    const char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
    return frame(0x8, std::string_view(body, 2));
}

bool LinkQueue::push(Outgoing message, bool last) {
    {
        std::lock_guard hold(lock_);
        if (closed_ || finishing_) return false;
        if (bytes_ + message.bytes.size() > limit_) {
            frames_.clear();
            bytes_ = 0;
            closed_ = true;
            overflowed_ = true;
            closing_.notify_one();
        } else {
            bytes_ += message.bytes.size();
            frames_.push_back(std::move(message));
            if (last) finishing_ = true;
        }
    }
    ready_.notify_one();
    return true;
}

bool LinkQueue::send(const Signal& signal) { return push({write_signal(signal)}, false); }

void LinkQueue::send_final(const Signal& signal) { push({write_signal(signal)}, true); }

bool LinkQueue::send_command(const ToHelper& command, bool last) { return push({api::pair::write_to_helper(command)}, last); }

void LinkQueue::finish() {
    {
        std::lock_guard hold(lock_);
        finishing_ = true;
    }
    ready_.notify_one();
}

bool LinkQueue::send_frame(std::string bytes) { return push({std::move(bytes), true}, false); }

void LinkQueue::close() {
    {
        std::lock_guard hold(lock_);
        closed_ = true;
        frames_.clear();
        bytes_ = 0;
    }
    ready_.notify_one();
    closing_.notify_one();
}

bool LinkQueue::closed() const {
    std::lock_guard hold(lock_);
    return closed_ || finishing_;
}

bool LinkQueue::overflowed() const {
    std::lock_guard hold(lock_);
    return overflowed_;
}

void LinkQueue::reader_ended() {
    {
        std::lock_guard hold(lock_);
        reader_ended_ = true;
    }
    reader_ending_.notify_one();
}

asio::awaitable<void> LinkQueue::wait_reader_ended() {
    while (true) {
        {
            std::lock_guard hold(lock_);
            if (reader_ended_) co_return;
        }
        co_await reader_ending_.wait();
    }
}

void LinkQueue::mark_done() {
    std::lock_guard hold(lock_);
    done_ = true;
}

bool LinkQueue::done() const {
    std::lock_guard hold(lock_);
    return done_;
}

asio::awaitable<void> LinkQueue::wait_closed() {
    while (true) {
        {
            std::lock_guard hold(lock_);
            if (closed_) co_return;
        }
        co_await closing_.wait();
    }
}

asio::awaitable<std::optional<LinkQueue::Outgoing>> LinkQueue::next() {
    while (true) {
        {
            std::lock_guard hold(lock_);
            if (!frames_.empty()) {
                Outgoing out = std::move(frames_.front());
                frames_.pop_front();
                bytes_ -= out.bytes.size();
                co_return out;
            }
            if (closed_ || finishing_) co_return std::nullopt;
        }
        co_await ready_.wait();
    }
}

} // namespace wyvel::pair
