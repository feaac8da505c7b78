#include "core/api/server.hpp"

#include "core/api/answers.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wyvel::api {
namespace {

using namespace std::chrono_literals;

// A client on plain system calls, so the test's own waits are bounded.
class Client {
public:
    explicit Client(const std::filesystem::path& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& text) { ASSERT_TRUE(sent(text)); }
    // False when the server has closed the connection already.
    bool sent(const std::string& text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
    std::string get(const std::string& target) {
        send("GET " + target + " HTTP/1.1\r\nHost: wyveld\r\n\r\n");
        return receive();
    }
    // One whole answer (head and declared body), or what arrived before `limit` or the close.
    // The limit is generous: a loaded machine may answer late or in pieces.
    std::string receive(std::chrono::milliseconds limit = 10000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string out;
        while (!whole_answer(out)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
    // True once the server has closed the connection, within `limit`.
    bool closed_within(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char byte;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    static bool whole_answer(const std::string& text) {
        const auto head_end = text.find("\r\n\r\n");
        if (head_end == std::string::npos) return false;
        std::size_t length = 0;
        if (auto at = text.find("Content-Length: "); at != std::string::npos && at < head_end)
            length = std::stoul(text.substr(at + 16));
        return text.size() >= head_end + 4 + length;
    }

    int fd_;
    bool connected_ = false;
};

class ApiServerLimits : public wyvel::testing::TempFolderTest {
protected:
    void start(ApiLimits limits) {
        auto router = std::make_shared<Router>(nullptr);
        router->add(http::verb::get, "/v1/health", [](Call) -> asio::awaitable<Response> {
            co_return json_response(nlohmann::json{{"ok", true}});
        });
        router->add(http::verb::get, "/v1/state", [](Call) -> asio::awaitable<Response> {
            co_return json_response(nlohmann::json{{"sites", nlohmann::json::array()}});
        });
        auto opened = ApiServer::open(rt.executor(), dir / "run" / "wyveld.sock", router, limits);
        ASSERT_TRUE(opened) << opened.error().message();
        server = *opened;
        server->start();
    }
    void TearDown() override {
        if (server) server->stop();
    }
    std::filesystem::path socket() const { return dir / "run" / "wyveld.sock"; }

    Runtime rt{2};
    std::shared_ptr<ApiServer> server;
};

TEST_F(ApiServerLimits, AnIdleConnectionIsClosedAndAHalfSentHeadToo) {
    ASSERT_NO_FATAL_FAILURE(start({.connections = 8, .reserve = 2, .idle = 300ms}));
    Client idle(socket());
    EXPECT_NE(idle.get("/v1/health").find("200 OK"), std::string::npos);
    EXPECT_TRUE(idle.closed_within(2000ms)) << "idle after its answer";

    Client slow(socket());
    slow.send("GET /v1/health HTTP/1.1\r\nHost: wy");
    EXPECT_TRUE(slow.closed_within(2000ms)) << "a head that never ends";

    // A connection that keeps asking stays open past the limit.
    Client busy(socket());
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(busy.get("/v1/health").find("200 OK"), std::string::npos) << i;
        std::this_thread::sleep_for(100ms);
    }
}

TEST_F(ApiServerLimits, OverTheCapHealthStillAnswersAndTheRestIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start({.connections = 3, .reserve = 2, .idle = 10s}));
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Client>(socket()));
        // Answered, so the server counts it before the next one connects.
        EXPECT_NE(held.back()->get("/v1/health").find("200 OK"), std::string::npos) << i;
    }

    Client health(socket());
    const auto answer = health.get("/v1/health");
    EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
    EXPECT_TRUE(health.closed_within(10000ms)) << "one answer, then closed";

    Client state(socket());
    const auto refused = state.get("/v1/state");
    EXPECT_NE(refused.find("503 Service Unavailable"), std::string::npos) << refused;
    EXPECT_NE(refused.find("already serves 3 connections, the most it takes"), std::string::npos) << refused;
    EXPECT_TRUE(state.closed_within(10000ms)) << "refused, then closed";

    // Past the reserve too: refused before anything is read.
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 2; ++i) {
        waiting.push_back(std::make_unique<Client>(socket()));
        waiting.back()->send("GET /v1/health HTTP/1.1\r\nHost: wy");
    }
    // The server counts them once their loops have them: ask until it does, never for a set time.
    std::string beyond_answer;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         beyond_answer.find("503 Service Unavailable") == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
        Client beyond(socket());
        beyond_answer = beyond.receive(1000ms);
    }
    EXPECT_NE(beyond_answer.find("503 Service Unavailable"), std::string::npos) << beyond_answer;

    // Once the held connections go, everything is served again, as soon as the server has seen them close.
    held.clear();
    waiting.clear();
    std::string again;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         again.find("200 OK") == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
        // Refused unread, and so closed before the request is sent, while the server still counts them.
        Client next(socket());
        again = next.sent("GET /v1/state HTTP/1.1\r\nHost: wyveld\r\n\r\n") ? next.receive() : "";
        if (again.find("200 OK") == std::string::npos) std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(again.find("200 OK"), std::string::npos) << again;
}

} // namespace
} // namespace wyvel::api
