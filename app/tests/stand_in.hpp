#pragma once
// A daemon stand-in on a private socket: answers "METHOD target" from a table and keeps what it
// was sent.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wyvel::app::testing {

class StandIn {
public:
    explicit StandIn(std::filesystem::path socket) : socket_(std::move(socket)) {
        std::filesystem::create_directories(socket_.parent_path());
        std::filesystem::permissions(socket_.parent_path(), std::filesystem::perms::owner_all);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_.c_str());
        ::unlink(socket_.c_str());
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::chmod(socket_.c_str(), 0600);
        ::listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~StandIn() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (int held : held_) ::close(held);
        ::unlink(socket_.c_str());
    }
    void answer(const std::string& request, unsigned status, std::string body) {
        std::lock_guard lock(lock_);
        answers_[request] = {status, std::move(body)};
    }
    // Requests for this "METHOD target" get no answer until the stand-in goes away.
    void hang(const std::string& request) {
        std::lock_guard lock(lock_);
        hung_.push_back(request);
    }
    std::vector<std::string> sent() {
        std::lock_guard lock(lock_);
        return sent_;
    }
    std::vector<std::string> bodies() {
        std::lock_guard lock(lock_);
        return bodies_;
    }

private:
    void serve() {
        for (;;) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string data;
            char chunk[4096];
            std::size_t head_end = std::string::npos, length = 0;
            while (true) {
                ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                data.append(chunk, static_cast<std::size_t>(n));
                if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                    auto at = data.find("content-length:");
                    if (at == std::string::npos) at = data.find("Content-Length:");
                    if (at != std::string::npos && at < head_end) length = std::stoul(data.substr(at + 15));
                }
                if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
            }
            const std::string line = data.substr(0, data.find("\r\n"));
            const std::string request = line.substr(0, line.rfind(' '));
            std::pair<unsigned, std::string> reply{404, R"({"error":"no route"})"};
            {
                std::lock_guard lock(lock_);
                sent_.push_back(request);
                bodies_.push_back(head_end == std::string::npos ? "" : data.substr(head_end + 4));
                if (auto it = answers_.find(request); it != answers_.end()) reply = it->second;
                if (std::find(hung_.begin(), hung_.end(), request) != hung_.end()) {
                    held_.push_back(client);
                    continue;
                }
            }
            std::string out = "HTTP/1.1 " + std::to_string(reply.first) + " X\r\ncontent-type: application/json\r\n"
                              "content-length: " + std::to_string(reply.second.size()) + "\r\nconnection: close\r\n\r\n" + reply.second;
            (void)!::send(client, out.data(), out.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::filesystem::path socket_;
    int fd_ = -1;
    std::mutex lock_;
    std::map<std::string, std::pair<unsigned, std::string>> answers_;
    std::vector<std::string> sent_, bodies_, hung_;
    std::vector<int> held_;
    std::thread thread_;
};

} // namespace wyvel::app::testing
