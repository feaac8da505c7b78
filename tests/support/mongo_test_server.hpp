#pragma once
// A stand-in MongoDB server on 127.0.0.1 for tests: it reads whole wire messages and answers each
// with the bytes its handler returns, so a test can send a good reply or a broken one.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wyvel::testing {

class MongoTestServer {
public:
    // The handler gets a whole request message; nothing back means the server never answers it.
    using Handler = std::function<std::optional<std::string>(const std::string& request)>;

    explicit MongoTestServer(Handler handler);
    MongoTestServer(const MongoTestServer&) = delete;
    MongoTestServer& operator=(const MongoTestServer&) = delete;
    ~MongoTestServer();

    std::uint16_t port() const { return port_; }
    std::vector<std::string> requests() const;

    // An OP_MSG reply message holding one body document, given already encoded.
    static std::string reply(std::int32_t response_to, const std::string& body, std::uint32_t flags = 0);
    static std::int32_t request_id(const std::string& request);
    // The encoded body document of an OP_MSG request.
    static std::string request_body(const std::string& request);

private:
    void serve();

    Handler handler_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace wyvel::testing
