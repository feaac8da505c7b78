#pragma once
// The OpenTelemetry endpoint: OTLP/HTTP exports of traces and logs from the site processes,
// checked against the monitor token before their bodies are read, decoded a few at a time (large
// and small ones apart) and handed to the collector. Metrics are accepted and dropped.

#include "core/base/runtime.hpp"
#include "core/base/task_group.hpp"
#include "core/monitor/collector.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::monitor {

// Bodies as received and as inflated.
inline constexpr std::size_t otlp_body_limit = 16 * 1024 * 1024;

struct OtlpAnswer {
    unsigned status = 200;
    bool json = false;  // "{}" as application/json, else an empty application/x-protobuf body
    // Why the export was refused, sent as an OTLP Status in place of the empty answer.
    std::string reason{};
};

// The request's Content-Type begins with exactly "application/json".
bool is_json_export(const boost::beast::http::fields& headers);
// The `x-wyvel-token` header equals the monitor token, compared in time that depends only on its
// length; an empty monitor token accepts nothing.
bool otlp_token_accepted(const boost::beast::http::fields& headers, std::string_view token);
// A gzip stream inflated to at most `limit` bytes; none when it is broken or longer.
std::optional<std::string> inflate_gzip(std::string_view body, std::size_t limit = otlp_body_limit);

// A Content-Encoding other than gzip or identity, refused before the body is read.
std::optional<OtlpAnswer> refuse_coding(const boost::beast::http::fields& headers);
// The body as the exporter meant it: inflated when it came as gzip.
struct OpenedBody {
    std::string body;
    std::optional<OtlpAnswer> refusal;  // its coding is unknown, or it doesn't inflate
};
OpenedBody open_otlp_body(const boost::beast::http::fields& headers, std::string body);
// Decoding an opened body and the hand-over (`signal` is "traces", "logs" or "metrics"). Blocks
// while it decodes.
OtlpAnswer read_otlp_export(MonitorState& state, std::string_view signal, const boost::beast::http::fields& headers,
                            std::string body);
// Everything after the token check: opening the body, then reading it.
OtlpAnswer take_otlp_export(MonitorState& state, std::string_view signal, const boost::beast::http::fields& headers,
                            std::string body);
// The whole answer for one export, token check included.
OtlpAnswer receive_otlp_export(MonitorState* state, std::string_view signal, const boost::beast::http::fields& headers,
                               std::string body);

// Exports up to this size, as received and as inflated, are decoded apart from larger ones, so
// that a burst of large exports never keeps a small one waiting for its turn.
inline constexpr std::size_t small_export_limit = 1024 * 1024;

struct OtlpListenerLimits {
    std::size_t max_connections = 256;
    std::size_t decodes = 2;                        // large bodies read and decoded at once
    std::size_t small_decodes = 4;                  // and small ones beside them
    std::chrono::milliseconds decode_wait{5'000};   // then 503 with a retry hint
    std::chrono::milliseconds request{30'000};      // to read one request and write its answer
    std::chrono::milliseconds crowded_wait{2'000};  // for a request's head, past 3/4 of the connections
};

// Serves the listener in `group` until the group stops; the engine is held only while a
// request runs.
void serve_otlp(TaskGroup& group, asio::ip::tcp::acceptor acceptor, std::weak_ptr<engine::Engine> engine,
                OtlpListenerLimits limits = {});

} // namespace wyvel::monitor
