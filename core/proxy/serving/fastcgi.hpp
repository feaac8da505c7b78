#pragma once
// Our own FastCGI client (the system's packages carry only servers): Responder requests, each in
// one write with its body when it has none or a small one, on the connection its server kept
// from the last; a larger body streams in as STDIN records on a connection of its own. The
// script's output streams out to the answer sink as it comes, so neither side is held whole.

#include "core/proxy/exchange.hpp"
#include "core/proxy/serving/php_script.hpp"

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::sites {
struct Site;
}

namespace wyvel::proxy {

using FastcgiParams = std::map<std::string, std::string>;
// A PHP server's listening socket: a Unix socket path, or a loopback TCP address.
using FastcgiAddress = asio::generic::stream_protocol::endpoint;

struct FastcgiRequest {
    std::string method;
    fs::path script_file;
    std::string script_name;
    std::string path_info;
    std::string request_uri;
    std::string query;
    std::uint64_t content_length = 0;
    const http::fields* headers = nullptr;
    std::string client_addr;
    std::uint16_t client_port = 0;
    std::string scheme;
    std::optional<std::string> host;  // named by the connection; wins over the Host header
    bool xdebug_session = false;      // a session the daemon opened for the IDE
};

// What every request of a site carries alike, encoded once: the fixed parameters, the document
// root and the site's environment less the names a request sets itself.
struct SiteFastcgiParams {
    std::string encoded;
    // The environment's, used only by a request without its own.
    std::optional<std::string> path_info;
    std::optional<std::string> https;
    std::optional<std::string> xdebug_session;
};
SiteFastcgiParams site_fastcgi_params(std::string_view site_name, const fs::path& document_root,
                                      const std::map<std::string, std::string>* env);
// The site's parameters and the request's own, encoded as the PARAMS stream carries them.
std::string request_fastcgi_params(const SiteFastcgiParams& site, const FastcgiRequest& request);

// One record, or the records of a stream split at the 65535-byte limit (none for empty content).
std::string fastcgi_record(std::uint8_t type, std::uint16_t id, std::string_view content);
std::string fastcgi_stream(std::uint8_t type, std::uint16_t id, std::string_view content);
// Name-value pairs as the PARAMS stream carries them.
std::string encode_params(const FastcgiParams& params);

// The head of a CGI answer: the lines before the first empty one.
struct CgiHead {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
};
CgiHead parse_cgi_head(std::string_view block);

struct FastcgiFailure {
    std::string text;
    bool refused = false;       // nothing accepted the connection
    bool body_started = false;  // the request body was read, so it can't be sent again
    bool timed_out = false;     // no whole answer within the answer limit
};

struct FastcgiLimits {
    std::size_t max_head = 64 * 1024;    // the script's header block
    std::size_t max_stderr = 64 * 1024;  // kept for the log
    std::chrono::seconds idle{300};      // with nothing moving either way
    std::chrono::seconds connect{10};
    std::chrono::seconds answer{0};      // the whole exchange; 0 for no limit but `idle`
    // False when the worker the kept connection leads to is ending: a request sent on it could
    // be lost with the worker, and can't be sent again.
    bool kept_connection = true;
};

// What an exchange leaves for its caller however it ended, a cancelled one included.
struct FastcgiNotes {
    std::string stderr_text;    // standard-error text, up to max_stderr
    bool request_sent = false;  // the server may have the request and run its script
    bool answer_ended = false;  // the server finished the request (end record or close)
    bool worker_replaced = false;  // the connection kept to the server was found closed
    // Called once, as soon as the server is done with the request: before a slow client has
    // taken the whole answer, the server can serve someone else.
    std::function<void()> server_free;

    // The server may still be busy with a request nobody waits for any more.
    bool left_busy() const { return request_sent && !answer_ended; }
};

// A bodiless request's records, ready for a server handed over to it while it waits: the loop
// that lets the server go writes them on the connection kept to it (send_fastcgi_ahead), so the
// server runs it the moment it ends its last.
struct FastcgiAhead {
    std::string opening;  // fastcgi_opening's, with the connection kept
    std::optional<asio::generic::stream_protocol::socket> socket;  // the connection it went out on
    std::size_t written = 0;       // of `opening`, when the socket took only part at once
    bool worker_replaced = false;  // the kept connection was found closed
    // The answer's start, read on the loop the connection is registered with.
    std::string answer;
    boost::system::error_code answer_error;
    bool answer_read = false;
    // The whole answer came in that read: the connection went back to be kept and its server
    // on to the next request (`ready(true)`).
    bool server_freed = false;
};
// The records that open a request: its beginning and its parameters.
std::string fastcgi_opening(std::string_view params, bool keep);
// Writes `ahead` on the connection kept to `server` without waiting; true when any of it went
// out. False leaves the connection kept, or closes it when its server had closed it. Sent whole,
// it takes `ready` and reads the answer's start on `loop`, calling `ready` there once it is in,
// with true when that is the whole answer and the connection is kept again; `stop` cuts that
// read short.
bool send_fastcgi_ahead(const FastcgiAddress& server, const std::shared_ptr<FastcgiAhead>& ahead,
                        const asio::any_io_executor& loop, std::function<void(bool whole)>& ready, std::function<void()>& stop);

// Runs the request against `address`, its parameters as `encode_params` gives them, and streams the answer into `sink` (HEAD gets no body).
// A failure before the answer's head reached the sink is returned for the caller's page; after
// it the sink is left unfinished, which aborts the answer. A request `ahead` sent is only
// finished and read. Cancelling the calling coroutine
// (terminal) ends the exchange at once by closing the connection: the server sees its client
// gone and the request is never sent again.
asio::awaitable<std::expected<void, FastcgiFailure>> proxy_fastcgi(FastcgiAddress address,
                                                                   std::string params, BodySource& body,
                                                                   bool head_only, AnswerSink& sink,
                                                                   FastcgiNotes& notes, FastcgiLimits limits = {},
                                                                   FastcgiAhead* ahead = nullptr);

} // namespace wyvel::proxy
