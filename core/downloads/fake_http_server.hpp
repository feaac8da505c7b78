#pragma once
// Test support: a small HTTP server on 127.0.0.1 standing in for the publishers, serving canned
// answers one connection at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wyvel::downloads::testing {

struct FakeReply {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool announce_length = true; // false: chunked, no Content-Length
};

FakeReply ok_reply(std::string body);
FakeReply status_reply(unsigned status, std::string body = {});
// Sent chunked, with no Content-Length.
FakeReply unsized_reply(std::string body);

struct SeenRequest {
    std::string target;
    std::string accept;
};

// A certificate chain and key (PEM) for serving HTTPS.
struct FakeTlsIdentity {
    std::string chain_pem;
    std::string key_pem;
};

class FakeHttpServer {
public:
    FakeHttpServer();
    explicit FakeHttpServer(FakeTlsIdentity tls);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // "http://127.0.0.1:{port}", or https with a TLS identity
    std::string origin() const;
    std::uint16_t port() const;
    // Answers GET `target` (path and query) with `reply`; anything else is 404.
    void route(std::string target, FakeReply reply);
    void redirect(std::string target, std::string location, unsigned status = 302);
    std::vector<SeenRequest> requests() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

} // namespace wyvel::downloads::testing
