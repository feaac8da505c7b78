#pragma once
// Test support: a small HTTP(S) server on 127.0.0.1 standing in for the publishers of runtimes,
// tools and builds, and for the tunnel provider's API. It serves canned answers, ranges against an entity tag, slow and cut bodies and
// redirects, and logs every request so tests can assert what was asked.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::testing {

struct FakeReply {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool announce_length = true;          // false: chunked, no Content-Length
    std::optional<std::string> etag;      // sent as ETag; with it, Range and If-Range are honoured
    std::optional<std::size_t> cut_at;    // the body stops after this many bytes and the connection closes
    // The body stops after this many bytes and the connection stays open, silent, until the client
    // closes it (at most two minutes): a download stopped half-way with the server still there.
    std::optional<std::size_t> hold_at;
    std::chrono::milliseconds pause{0};   // a pause before each piece of the body
    std::size_t piece = 16 * 1024;        // the size of those pieces
};

FakeReply ok_reply(std::string body);
FakeReply status_reply(unsigned status, std::string body = {});
// Sent chunked, with no Content-Length.
FakeReply unsized_reply(std::string body);

struct SeenRequest {
    std::string method;
    std::string target;
    std::string user_agent;
    std::string accept;
    std::string range;
    std::string if_range;
    std::string authorization;
    std::string body;
};

// A certificate chain and key (PEM) for serving HTTPS.
struct FakeTlsIdentity {
    std::string chain_pem;
    std::string key_pem;
};

// A certificate authority made for one test, and a leaf it issued for "localhost".
struct TestCa {
    std::filesystem::path bundle; // the authority's certificate, for a client's trust bundle
    FakeTlsIdentity identity;
};
TestCa make_test_ca(const std::filesystem::path& dir);

class Publisher {
public:
    Publisher();
    explicit Publisher(FakeTlsIdentity tls);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // "http://127.0.0.1:{port}", or "https://localhost:{port}" with a TLS identity
    std::string origin() const;
    std::uint16_t port() const;
    // Answers `target` (path and query) with `reply`, whatever the method; anything else is 404.
    void route(std::string target, FakeReply reply);
    // Answers only `method` (PUT, DELETE, ...) of `target`, before a route of every method.
    void route(const std::string& method, const std::string& target, FakeReply reply);
    void redirect(std::string target, std::string location, unsigned status = 302);
    std::vector<SeenRequest> requests() const;
    std::vector<SeenRequest> requests_for(const std::string& target) const;
    void forget_requests();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The bytes of a file, for serving it.
std::string file_bytes(const std::filesystem::path& path);

} // namespace wyvel::testing
