#pragma once
// Reading the benches' HTTP/1.1 answers off a kept connection, as their load clients do.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace wyvel::bench {

// One answer's status off the connection, its head and Content-Length bytes of body read too
// (what came after stays in `pending`); 0 when the connection failed or sent no answer.
inline int read_answer_status(int fd, std::string& pending) {
    char buffer[4096];
    std::size_t head_end;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return 0;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    if (!pending.starts_with("HTTP/1.1 ") || pending.size() < 12) return 0;
    const int status = std::atoi(pending.c_str() + 9);
    std::string head = pending.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    std::size_t length = 0;
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    while (pending.size() < head_end + 4 + length) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return 0;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    pending.erase(0, head_end + 4 + length);
    return status;
}

} // namespace wyvel::bench
