#include "core/proxy/serving/fastcgi.hpp"

#include "core/base/utf8.hpp"
#include "core/config/env_names.hpp"
#include "core/proxy/connections/quick_ack.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wyvel::proxy {
namespace {

using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;
using Socket = asio::generic::stream_protocol::socket;

constexpr std::uint8_t fcgi_version = 1;
constexpr std::uint8_t begin_request = 1;
constexpr std::uint8_t end_request = 3;
constexpr std::uint8_t params_type = 4;
constexpr std::uint8_t stdin_type = 5;
constexpr std::uint8_t stdout_type = 6;
constexpr std::uint8_t stderr_type = 7;
constexpr std::uint16_t request_id = 1;
constexpr std::size_t max_content = 65535;
constexpr std::size_t header_size = 8;
constexpr std::uint16_t responder = 1;
constexpr std::uint8_t keep_conn = 1;
constexpr std::size_t max_read_ahead = 1024 * 1024;
constexpr std::uint64_t max_small_body = 64 * 1024;

std::array<char, header_size> record_header(std::uint8_t type, std::uint16_t id, std::size_t length) {
    const std::size_t padding = (8 - length % 8) % 8;
    return {static_cast<char>(fcgi_version), static_cast<char>(type),      static_cast<char>(id >> 8),
            static_cast<char>(id & 0xff),    static_cast<char>(length >> 8), static_cast<char>(length & 0xff),
            static_cast<char>(padding),      0};
}

constexpr char zeros[8] = {};

void put_length(std::string& out, std::size_t n) {
    if (n < 128) {
        out += static_cast<char>(n);
        return;
    }
    out += static_cast<char>(0x80 | ((n >> 24) & 0x7f));
    out += static_cast<char>((n >> 16) & 0xff);
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>(n & 0xff);
}

bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

std::string upper_param(std::string_view name) {
    std::string out = "HTTP_";
    for (unsigned char c : name) out += c == '-' ? '_' : static_cast<char>(std::toupper(c));
    return out;
}

// Where the header block ends and the body starts.
struct HeadEnd {
    std::size_t block;
    std::size_t body;
};
std::optional<HeadEnd> find_head_end(std::string_view out) {
    if (auto at = out.find("\r\n\r\n"); at != std::string_view::npos) return HeadEnd{at, at + 4};
    if (auto at = out.find("\n\n"); at != std::string_view::npos) return HeadEnd{at, at + 2};
    return std::nullopt;
}

// The connection each PHP server answered its last request on, left open (FCGI_KEEP_CONN) for
// its next one: a connect and a close per request cost more than the hello page itself. A
// php-cgi worker serves one connection at a time and waits on a kept one for its next request,
// so whoever takes the server next must use or close the connection kept to it, before
// anything else connects: the server's hold guarantees one taker at a time. At most one per
// server. A kept socket stays registered with the loop it was used on, so the next request on
// that loop takes it as it is; one on another loop, or after its loop ended, takes its
// descriptor over.
class KeptFastcgi {
public:
    // Hands a loop's kept sockets over as plain descriptors as the loop ends, for another loop.
    class Shelf : public asio::execution_context::service {
    public:
        using key_type = Shelf;
        static inline asio::execution_context::id id;
        explicit Shelf(asio::execution_context& context) : service(context) {}
        void shutdown() override;
    };

    void keep(const FastcgiAddress& server, Socket socket) {
        Entry entry{&asio::use_service<Shelf>(asio::query(socket.get_executor(), asio::execution::context)),
                    std::move(socket)};
        std::optional<Entry> old;
        {
            std::lock_guard hold(lock_);
            auto at = kept_.find(server);
            if (at != kept_.end()) {
                old.emplace(std::move(at->second));
                at->second = std::move(entry);
            } else if (kept_.size() < most) {
                kept_.emplace(server, std::move(entry));
            } else {
                old.emplace(std::move(entry));
            }
        }
        if (old) old->close();
    }

    std::optional<Socket> take(const FastcgiAddress& server, const asio::any_io_executor& here) {
        std::optional<Entry> entry;
        {
            std::lock_guard hold(lock_);
            auto found = kept_.find(server);
            if (found == kept_.end()) return std::nullopt;
            entry.emplace(std::move(found->second));
            kept_.erase(found);
        }
        if (entry->socket) return moved_to(std::move(*entry->socket), here, server);
        Socket moved(here);
        boost::system::error_code ec;
        moved.assign(server.protocol(), entry->fd, ec);
        if (ec) {
            ::close(entry->fd);
            return std::nullopt;
        }
        return moved;
    }

    // The kept socket as it is, still registered with its loop; none for a plain descriptor.
    std::optional<Socket> take_registered(const FastcgiAddress& server) {
        std::lock_guard hold(lock_);
        auto found = kept_.find(server);
        if (found == kept_.end() || !found->second.socket) return std::nullopt;
        std::optional<Socket> socket(std::move(*found->second.socket));
        kept_.erase(found);
        return socket;
    }

    // `socket` on the loop `here`: as it is when it is registered there, else its descriptor
    // taken over.
    static std::optional<Socket> moved_to(Socket socket, const asio::any_io_executor& here,
                                          const FastcgiAddress& server) {
        if (&asio::query(socket.get_executor(), asio::execution::context) == &asio::query(here, asio::execution::context))
            return socket;
        boost::system::error_code ec;
        const int fd = socket.release(ec);
        if (ec || fd < 0) return std::nullopt;
        Socket moved(here);
        moved.assign(server.protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            return std::nullopt;
        }
        return moved;
    }

    void unshelve(const Shelf* shelf) {
        std::lock_guard hold(lock_);
        for (auto& [server, entry] : kept_) {
            if (entry.shelf != shelf || !entry.socket) continue;
            boost::system::error_code ec;
            entry.fd = entry.socket->release(ec);
            entry.socket.reset();
            entry.shelf = nullptr;
        }
    }

private:
    struct Entry {
        const Shelf* shelf = nullptr;  // none for a plain descriptor
        std::optional<Socket> socket;
        int fd = -1;
        void close() {
            boost::system::error_code ignored;
            if (socket) socket->close(ignored);
            else if (fd >= 0) ::close(fd);
        }
    };
    struct Hash {
        std::size_t operator()(const FastcgiAddress& e) const {
            return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(e.data()), e.size()));
        }
    };
    // Far more than the PHP servers a daemon runs.
    static constexpr std::size_t most = 256;
    std::mutex lock_;
    std::unordered_map<FastcgiAddress, Entry, Hash> kept_;
};

// Never destroyed: a loop may end after the program's statics.
KeptFastcgi& kept_fastcgi() {
    static auto* kept = new KeptFastcgi;
    return *kept;
}

void KeptFastcgi::Shelf::shutdown() { kept_fastcgi().unshelve(this); }

} // namespace

namespace {

// The names a request sets itself, which a site's environment can't replace.
constexpr std::string_view request_names[] = {
    "GATEWAY_INTERFACE", "SERVER_SOFTWARE", "SERVER_PROTOCOL", "REQUEST_SCHEME", "REDIRECT_STATUS",
    "WYVEL_SITE",        "REQUEST_METHOD",  "SCRIPT_FILENAME", "SCRIPT_NAME",    "REQUEST_URI",
    "DOCUMENT_URI",      "DOCUMENT_ROOT",   "QUERY_STRING",    "SERVER_NAME",    "SERVER_ADDR",
    "SERVER_PORT",       "REMOTE_ADDR",     "REMOTE_PORT",     "CONTENT_LENGTH", "CONTENT_TYPE",
};

void put_pair(std::string& out, std::string_view name, std::string_view value) {
    put_length(out, name.size());
    put_length(out, value.size());
    out += name;
    out += value;
}

bool plain_text(std::string_view value) {
    return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

// Header names that become one parameter: case and '-' against '_' don't count.
bool same_param(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = a[i] == '-' ? '_' : std::toupper(static_cast<unsigned char>(a[i]));
        const auto y = b[i] == '-' ? '_' : std::toupper(static_cast<unsigned char>(b[i]));
        if (x != y) return false;
    }
    return true;
}

bool skipped_header(std::string_view name) {
    return iequals(name, "content-length") || iequals(name, "content-type") || iequals(name, "proxy");
}

} // namespace

SiteFastcgiParams site_fastcgi_params(std::string_view site_name, const fs::path& document_root,
                                      const std::map<std::string, std::string>* env) {
    SiteFastcgiParams site;
    std::string& out = site.encoded;
    put_pair(out, "GATEWAY_INTERFACE", "CGI/1.1");
    put_pair(out, "SERVER_SOFTWARE", "Quenlo");
    put_pair(out, "SERVER_PROTOCOL", "HTTP/1.1");
    put_pair(out, "REDIRECT_STATUS", "200");
    put_pair(out, "WYVEL_SITE", site_name);
    put_pair(out, "DOCUMENT_ROOT", utf8_lossy(document_root.native()));
    put_pair(out, "SERVER_ADDR", "127.0.0.1");
    if (!env) return site;
    for (const auto& [name, value] : *env) {
        if (std::ranges::find(request_names, name) != std::end(request_names) || name.starts_with("HTTP_") ||
            config::check_env_var_name(name))
            continue;
        // These three stand only where the request has none of its own.
        if (name == "PATH_INFO") site.path_info = value;
        else if (name == "HTTPS") site.https = value;
        else if (name == "XDEBUG_SESSION") site.xdebug_session = value;
        else put_pair(out, name, value);
    }
    return site;
}

std::string request_fastcgi_params(const SiteFastcgiParams& site, const FastcgiRequest& r) {
    std::string out;
    out.reserve(site.encoded.size() + 1024);
    out += site.encoded;
    put_pair(out, "REQUEST_SCHEME", r.scheme);
    put_pair(out, "REQUEST_METHOD", r.method);
    put_pair(out, "SCRIPT_FILENAME", utf8_lossy(r.script_file.native()));
    put_pair(out, "SCRIPT_NAME", r.script_name);
    put_pair(out, "REQUEST_URI", r.request_uri);
    put_pair(out, "DOCUMENT_URI", r.script_name);
    put_pair(out, "QUERY_STRING", r.query);
    std::string_view host_header;
    std::string_view content_type;
    if (r.headers) {
        if (auto it = r.headers->find(http::field::host); it != r.headers->end()) host_header = it->value();
        if (auto it = r.headers->find(http::field::content_type); it != r.headers->end() && plain_text(it->value()))
            content_type = it->value();
    }
    const std::string_view h = r.host ? std::string_view(*r.host) : host_header;
    put_pair(out, "SERVER_NAME", h.substr(0, h.find(':')));
    put_pair(out, "SERVER_PORT", r.scheme == "https" ? "443" : "80");
    put_pair(out, "REMOTE_ADDR", r.client_addr);
    put_pair(out, "REMOTE_PORT", std::to_string(r.client_port));
    put_pair(out, "CONTENT_LENGTH", std::to_string(r.content_length));
    put_pair(out, "CONTENT_TYPE", content_type);
    if (!r.path_info.empty()) put_pair(out, "PATH_INFO", r.path_info);
    else if (site.path_info) put_pair(out, "PATH_INFO", *site.path_info);
    if (r.scheme == "https") put_pair(out, "HTTPS", "on");
    else if (site.https) put_pair(out, "HTTPS", *site.https);
    if (r.xdebug_session) put_pair(out, "XDEBUG_SESSION", "PHPSTORM");
    else if (site.xdebug_session) put_pair(out, "XDEBUG_SESSION", *site.xdebug_session);
    if (r.host) put_pair(out, "HTTP_HOST", *r.host);
    if (!r.headers) return out;
    // Repeated headers become one parameter, their values joined in the order they came.
    std::string key;
    std::string value;
    for (auto field = r.headers->begin(); field != r.headers->end(); ++field) {
        const std::string_view name = field->name_string();
        if (skipped_header(name) || (r.host && same_param(name, "host"))) continue;
        const auto seen = [&](auto it) { return same_param(it->name_string(), name); };
        bool earlier = false;
        for (auto before = r.headers->begin(); before != field && !earlier; ++before) earlier = seen(before);
        if (earlier) continue;
        key = upper_param(name);
        const std::string_view joiner = key == "HTTP_COOKIE" ? "; " : ", ";
        value.clear();
        for (auto same = field; same != r.headers->end(); ++same) {
            if (same != field && !seen(same)) continue;
            if (same != field) value += joiner;
            const std::string_view raw = same->value();
            if (plain_text(raw)) value += raw;
            else value += utf8_lossy(raw);
        }
        put_pair(out, key, value);
    }
    return out;
}

namespace {

void append_record(std::string& out, std::uint8_t type, std::uint16_t id, std::string_view content) {
    const auto header = record_header(type, id, content.size());
    out.append(header.data(), header.size());
    out += content;
    out.append(zeros, static_cast<std::size_t>(static_cast<unsigned char>(header[6])));
}

void append_stream(std::string& out, std::uint8_t type, std::uint16_t id, std::string_view content) {
    while (!content.empty()) {
        const auto piece = content.substr(0, max_content);
        append_record(out, type, id, piece);
        content.remove_prefix(piece.size());
    }
}

} // namespace

std::string fastcgi_record(std::uint8_t type, std::uint16_t id, std::string_view content) {
    std::string out;
    append_record(out, type, id, content);
    return out;
}

std::string fastcgi_stream(std::uint8_t type, std::uint16_t id, std::string_view content) {
    std::string out;
    append_stream(out, type, id, content);
    return out;
}

std::string encode_params(const FastcgiParams& params) {
    std::string out;
    std::size_t size = 0;
    for (const auto& [name, value] : params) size += name.size() + value.size() + 8;
    out.reserve(size);
    for (const auto& [name, value] : params) put_pair(out, name, value);
    return out;
}

CgiHead parse_cgi_head(std::string_view block_bytes) {
    CgiHead head;
    unsigned status = 0;  // 0: none given
    bool location = false;
    const std::string block = utf8_lossy(block_bytes);
    std::string_view rest = block;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view raw_name = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        if (iequals(raw_name, "status")) {
            if (value.empty()) continue;
            const std::string_view word = value.substr(0, value.find_first_of(" \t"));
            unsigned n = 0;
            const bool digits = !word.empty() && word.size() <= 4 &&
                                std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; });
            if (digits) n = static_cast<unsigned>(std::stoul(std::string(word)));
            status = digits && n >= 100 && n <= 999 ? n : 0;
            continue;
        }
        const std::string_view name = trim(raw_name);
        if (name.empty() || !std::ranges::all_of(name, [](unsigned char c) { return is_token_char(c); })) continue;
        if (std::ranges::any_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; })) continue;
        if (iequals(name, "location")) location = true;
        head.headers.emplace_back(std::string(name), std::string(value));
    }
    head.status = status != 0 ? status : (location ? 302 : 200);
    return head;
}

namespace {

// One exchange's shared state: the reader and the writer run side by side on one strand.
struct Exchange {
    Exchange(Socket socket, FastcgiLimits limits, FastcgiNotes& notes)
        : loop(socket.get_executor()), socket(std::move(socket)), limits(limits), notes(notes) {}

    // The exchange's own loop: its timers run there, and a connection taken over is read there.
    asio::any_io_executor loop;
    Socket socket;
    std::optional<std::string> preread;  // the answer's start read ahead, not yet taken
    boost::system::error_code preread_error;
    FastcgiLimits limits;
    FastcgiNotes& notes;
    FastcgiAddress server;
    bool tcp = false;     // Nagle and delayed acknowledgements apply
    bool keep = false;    // asked the server to keep the connection for the next request
    bool reused = false;  // the connection was kept from an earlier request
    bool stale = false;   // writing on a kept connection failed: the server had closed it unread
    bool received = false;  // any of the answer came
    // The server reset the connection before any answer: it ended with our request unread in its
    // socket (a Unix socket and TCP both report that so), so it never ran it.
    bool reset_unread = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_move = started;
    std::optional<FastcgiFailure> body_failure;
    bool body_started = false;
    bool timed_out = false;

    void moved() { last_move = std::chrono::steady_clock::now(); }
};

asio::awaitable<void> write_body(Exchange& x, BodySource& body) {
    boost::system::error_code ec;
    for (;;) {
        auto piece = co_await body.read(max_content);
        if (!piece) {
            x.body_started = true;
            x.body_failure = FastcgiFailure{piece.error().message(), false, true};
            x.socket.close(ec);
            break;
        }
        if (!piece->empty()) x.body_started = true;
        const auto header = record_header(stdin_type, request_id, piece->size());
        const std::array<asio::const_buffer, 3> buffers = {
            asio::buffer(header), asio::buffer(piece->data(), piece->size()),
            asio::buffer(zeros, static_cast<std::size_t>(static_cast<unsigned char>(header[6])))};
        co_await asio::async_write(x.socket, buffers, asio::redirect_error(asio::use_awaitable, ec));
        x.moved();
        // A server that answered without reading the whole body ends the exchange; that's its right.
        if (ec || piece->empty()) break;
    }
    // The answer decides when the exchange ends; until then this side waits.
    asio::steady_timer hold(x.loop, std::chrono::steady_clock::time_point::max());
    co_await hold.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Ends an exchange in which nothing moved either way for the idle limit, or that outlasted the
// answer limit, by closing its connection. A plain timer rather than a coroutine raced against
// the answer: most requests end long before it, and a race costs each of them frames and a group.
class Watchdog {
public:
    explicit Watchdog(Exchange& x) : state_(std::make_shared<State>(x)) { arm(state_); }
    ~Watchdog() {
        state_->x = nullptr;
        state_->timer.cancel();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    struct State {
        explicit State(Exchange& exchange)
            : x(&exchange), timer(exchange.loop),
              answer_deadline(exchange.limits.answer.count() > 0 ? exchange.started + exchange.limits.answer
                                                                 : std::chrono::steady_clock::time_point::max()) {}
        Exchange* x;  // none once the exchange ended
        asio::steady_timer timer;
        std::chrono::steady_clock::time_point answer_deadline;
    };
    static void arm(const std::shared_ptr<State>& state) {
        state->timer.expires_at(std::min(state->x->last_move + state->x->limits.idle, state->answer_deadline));
        state->timer.async_wait([state](const boost::system::error_code& ec) {
            Exchange* x = state->x;
            if (ec || !x) return;
            const auto now = std::chrono::steady_clock::now();
            if (now < state->answer_deadline && now < x->last_move + x->limits.idle) return arm(state);
            x->timed_out = now >= state->answer_deadline;
            boost::system::error_code ignored;
            x->socket.close(ignored);
        });
    }
    std::shared_ptr<State> state_;
};

void server_done(Exchange& x) {
    if (x.notes.answer_ended) return;
    x.notes.answer_ended = true;
    if (x.notes.server_free) x.notes.server_free();
}

std::string silence_text(const Exchange& x) {
    if (x.timed_out) return "PHP didn't answer within " + std::to_string(x.limits.answer.count()) + " s";
    return "PHP sent nothing for " + std::to_string(x.limits.idle.count()) + " s";
}

struct ReadOutcome {
    // Wrapped: the awaitable operators need a default-constructible result.
    std::expected<void, FastcgiFailure> result;
};

// The answer's bytes as they arrive, a whole socket read at a time rather than a record header
// and its content each on their own.
struct Received {
    std::string bytes;
    std::size_t at = 0;  // where the next record starts

    // The record's length from `from` (header, content and padding) when it is all there, else 0.
    std::size_t record_at(std::size_t from) const {
        if (bytes.size() - from < header_size) return 0;
        const auto* h = reinterpret_cast<const unsigned char*>(bytes.data() + from);
        const std::size_t whole = header_size + (static_cast<std::size_t>(h[4]) << 8 | h[5]) + h[6];
        return bytes.size() - from < whole ? 0 : whole;
    }
    // Where the end of the request's record ends, when it is among the records already here.
    std::optional<std::size_t> end_of_request() const {
        for (std::size_t from = at, whole = record_at(from); whole > 0; from += whole, whole = record_at(from))
            if (static_cast<unsigned char>(bytes[from + 1]) == end_request) return from + whole;
        return std::nullopt;
    }
};

asio::awaitable<boost::system::error_code> receive_more(Exchange& x, Received& in) {
    if (in.at > 0) {
        in.bytes.erase(0, in.at);
        in.at = 0;
    }
    boost::system::error_code ec;
    if (x.preread) {
        if (in.bytes.empty()) in.bytes = std::move(*x.preread);
        else in.bytes += *x.preread;
        x.preread.reset();
        ec = x.preread_error;
        if (ec) {
            if (ec == asio::error::connection_reset && !x.received) x.reset_unread = true;
            co_return ec;
        }
        x.received = true;
        x.moved();
        co_return ec;
    }
    // More to read than came ahead: read on this loop, as any answer.
    if (&asio::query(x.socket.get_executor(), asio::execution::context) != &asio::query(x.loop, asio::execution::context)) {
        auto socket = KeptFastcgi::moved_to(std::move(x.socket), x.loop, x.server);
        if (!socket) co_return asio::error::bad_descriptor;
        x.socket = std::move(*socket);
    }
    const std::size_t had = in.bytes.size();
    // Grown without filling: the read overwrites what it keeps.
    in.bytes.resize_and_overwrite(had + 64 * 1024, [](char*, std::size_t n) { return n; });
    if (x.tcp) acknowledge_at_once(x.socket.native_handle());
    const std::size_t n = co_await x.socket.async_read_some(asio::buffer(in.bytes.data() + had, 64 * 1024),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    in.bytes.resize(had + (ec ? 0 : n));
    if (ec) {
        if (ec == asio::error::connection_reset && !x.received) x.reset_unread = true;
        co_return ec;
    }
    x.received = true;
    x.moved();
    // What has arrived already is taken at once, within a bound: the end of the request may be
    // among it, and the server is free for the next request as soon as that is seen, not once a
    // slow client has taken what comes before it.
    // A read that didn't fill its buffer took all there was: no need to ask.
    if (n < 64 * 1024) co_return ec;
    boost::system::error_code ignored;
    for (std::size_t ready = x.socket.available(ignored); ready > 0 && in.bytes.size() < max_read_ahead;
         ready = x.socket.available(ignored)) {
        const std::size_t size = in.bytes.size();
        const std::size_t take = std::min(ready, max_read_ahead - size);
        in.bytes.resize_and_overwrite(size + take, [](char*, std::size_t n) { return n; });
        const std::size_t got = x.socket.read_some(asio::buffer(in.bytes.data() + size, take), ignored);
        in.bytes.resize(size + (ignored ? 0 : got));
        if (ignored) break;
    }
    co_return ec;
}

// A head that says nothing of the body's length, for an answer whose whole body is here: it gets
// one, so the answer leaves in one write with no chunk framing.
void set_known_length(AnswerHead& answer, std::size_t length) {
    if (answer.status < 200 || answer.status == 204 || answer.status == 304) return;
    if (answer.headers.find(http::field::content_length) != answer.headers.end() ||
        answer.headers.find(http::field::transfer_encoding) != answer.headers.end())
        return;
    answer.headers.set(http::field::content_length, std::to_string(length));
}

asio::awaitable<ReadOutcome> read_answer(Exchange& x, bool head_only, AnswerSink& sink) {
    auto failure = [&x](std::string text) -> ReadOutcome {
        return {std::unexpected(FastcgiFailure{std::move(text), false, x.body_started, x.timed_out})};
    };
    const auto too_large = [&x] {
        return "PHP's answer headers are larger than " + std::to_string(x.limits.max_head / 1024) + " KiB";
    };
    std::string& stderr_text = x.notes.stderr_text;
    std::string head_bytes;
    std::optional<AnswerHead> head;  // parsed, not yet passed on
    bool head_sent = false;
    bool ended = false;
    bool released = false;
    Received in;
    // The body's pieces among the records at hand, passed on together: one write to the client
    // rather than one a record.
    std::vector<std::string_view> pieces;
    std::string joined;
    while (!ended) {
        std::size_t whole = in.record_at(in.at);
        while (whole == 0) {
            auto ec = co_await receive_more(x, in);
            if (ec) {
                if (x.body_failure) co_return ReadOutcome{std::unexpected(*x.body_failure)};
                // Once the request went out, a close can't tell a worker replaced before reading it
                // from one that died running the script: the request is never sent again.
                if (ec == asio::error::eof) server_done(x);
                if (ec == asio::error::eof)
                    co_return failure(in.bytes.size() - in.at < header_size
                                          ? "PHP closed the connection before the answer was complete"
                                          : "PHP closed the connection inside a record");
                if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
                    co_return failure(silence_text(x));
                co_return failure(ec.message());
            }
            whole = in.record_at(in.at);
        }
        // A PHP server serves nobody else until it is done with its connection: once the whole
        // answer is here, let it go before passing the answer on, its connection kept for the
        // next request when nothing came after the answer's end.
        if (const auto end = released ? std::nullopt : in.end_of_request()) {
            boost::system::error_code ignored;
            // A server that closes it meanwhile (its worker replaced) shows at the next request's
            // look before it sends (adopt_kept).
            // Closed already when it went back as the answer came (FastcgiAhead::server_freed).
            if (x.keep && *end == in.bytes.size() && x.socket.is_open())
                kept_fastcgi().keep(x.server, std::move(x.socket));
            x.socket.close(ignored);
            released = true;
            server_done(x);
        }
        pieces.clear();
        for (; whole > 0 && !ended; whole = in.record_at(in.at)) {
            const auto* header = reinterpret_cast<const unsigned char*>(in.bytes.data() + in.at);
            const std::uint8_t type = header[1];
            const std::uint16_t id = static_cast<std::uint16_t>(header[2] << 8 | header[3]);
            const std::size_t length = static_cast<std::size_t>(header[4] << 8 | header[5]);
            if (header[0] != fcgi_version)
                co_return failure("PHP sent a record of FastCGI version " + std::to_string(header[0]));
            const std::string_view content(in.bytes.data() + in.at + header_size, length);
            in.at += whole;
            if (id != request_id) co_return failure("PHP answered a request it wasn't sent (" + std::to_string(id) + ")");
            switch (type) {
            case stdout_type: {
                if (content.empty()) break;
                if (head || head_sent) {
                    if (!head_only) pieces.push_back(content);
                    break;
                }
                head_bytes += content;
                auto end = find_head_end(head_bytes);
                if (!end) {
                    if (head_bytes.size() > x.limits.max_head) co_return failure(too_large());
                    break;
                }
                if (end->block > x.limits.max_head) co_return failure(too_large());
                auto cgi = parse_cgi_head(std::string_view(head_bytes).substr(0, end->block));
                head.emplace(AnswerHead{cgi.status, {}});
                for (auto& [name, value] : cgi.headers) head->headers.insert(name, value);
                head_bytes.erase(0, end->body);
                if (!head_bytes.empty() && !head_only) pieces.push_back(head_bytes);
                break;
            }
            case stderr_type:
                stderr_text.append(content.substr(0, std::min(content.size(), x.limits.max_stderr - std::min(x.limits.max_stderr, stderr_text.size()))));
                break;
            case end_request: ended = true; break;
            default: co_return failure("PHP sent a FastCGI record of unknown type " + std::to_string(type));
            }
        }
        if (head) {
            if (ended && !head_only) {
                std::size_t length = 0;
                for (auto piece : pieces) length += piece.size();
                set_known_length(*head, length);
            }
            if (auto sent = co_await sink.head(std::move(*head)); !sent) co_return failure(sent.error().message());
            head.reset();
            head_sent = true;
        }
        if (!pieces.empty()) {
            std::string_view out = pieces.front();
            if (pieces.size() > 1) {
                joined.clear();
                for (auto piece : pieces) joined += piece;
                out = joined;
            }
            if (auto written = co_await sink.write(out); !written) co_return failure(written.error().message());
        }
        if (head_sent && !head_bytes.empty()) {
            head_bytes.clear();
            head_bytes.shrink_to_fit();
        }
    }
    if (!head_sent) {
        // Output with no empty line at all is the body of a plain 200.
        AnswerHead answer;
        answer.headers.set(http::field::content_length, std::to_string(head_bytes.size()));
        if (auto sent = co_await sink.head(std::move(answer)); !sent) co_return failure(sent.error().message());
        if (!head_only && !head_bytes.empty()) {
            if (auto written = co_await sink.write(head_bytes); !written) co_return failure(written.error().message());
        }
        if (auto done = co_await sink.end(); !done) co_return failure(done.error().message());
        co_return ReadOutcome{{}};
    }
    if (auto done = co_await sink.end(); !done) co_return failure(done.error().message());
    co_return ReadOutcome{{}};
}

asio::awaitable<ReadOutcome> read_then_stop(Exchange& x, bool head_only, AnswerSink& sink) {
    auto outcome = co_await read_answer(x, head_only, sink);
    boost::system::error_code ec;
    // Ends a body write the server no longer wants, and the watchdog.
    x.socket.close(ec);
    co_return outcome;
}

// A small body as STDIN records after the parameters, without the end of input.
asio::awaitable<std::optional<FastcgiFailure>> append_small_body(Exchange& x, BodySource& body, std::string& opening) {
    for (;;) {
        auto piece = co_await body.read(max_content);
        if (!piece) {
            x.body_started = true;
            co_return FastcgiFailure{piece.error().message(), false, true};
        }
        if (piece->empty()) co_return std::nullopt;
        x.body_started = true;
        append_record(opening, stdin_type, request_id, *piece);
    }
}

// A new connection to the server; none or why not.
asio::awaitable<std::optional<FastcgiFailure>> connect_server(Exchange& x) {
    boost::system::error_code ec;
    asio::steady_timer timer(x.loop, x.limits.connect);
    auto connect = x.socket.async_connect(x.server, asio::redirect_error(asio::use_awaitable, ec));
    auto timeout = timer.async_wait(asio::use_awaitable);
    auto first = co_await (std::move(connect) || std::move(timeout));
    if (first.index() == 1) co_return FastcgiFailure{"PHP didn't accept a connection in time", false, false};
    if (ec) co_return FastcgiFailure{ec.message(), ec == asio::error::connection_refused, false};
    if (x.tcp) x.socket.set_option(tcp::no_delay(true), ec);
    co_return std::nullopt;
}

// Whether the server closed a kept connection (or sent on it unasked), seen without waiting.
bool seen_closed(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) return true;
    return (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The connection a request went out on ahead, on this exchange's loop, with what the socket
// didn't take at once written now.
asio::awaitable<std::optional<FastcgiFailure>> adopt_ahead(Exchange& x, FastcgiAhead& ahead) {
    if (ahead.answer_read) {
        x.socket = std::move(*ahead.socket);
        ahead.socket.reset();
        x.reused = true;
        x.preread.emplace(std::move(ahead.answer));
        x.preread_error = ahead.answer_error;
        co_return std::nullopt;
    }
    auto socket = KeptFastcgi::moved_to(std::move(*ahead.socket), x.loop, x.server);
    ahead.socket.reset();
    if (!socket) co_return FastcgiFailure{"the connection to PHP couldn't be taken over", false, false};
    x.socket = std::move(*socket);
    x.reused = true;
    if (ahead.written == ahead.opening.size()) co_return std::nullopt;
    boost::system::error_code ec;
    co_await asio::async_write(x.socket, asio::buffer(ahead.opening.data() + ahead.written, ahead.opening.size() - ahead.written),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return FastcgiFailure{ec.message(), false, false};
    co_return std::nullopt;
}

// The connection kept to the server, when this request can use it. Any other is closed here: its
// server waits on it and would never take a new connection. Over TCP, one the server has closed
// (its worker replaced) is looked at before anything is sent, so this request takes a new one; a
// Unix socket refuses the write to a closed peer at once, and the request goes again from there.
bool adopt_kept(Exchange& x, bool usable) {
    auto kept = kept_fastcgi().take(x.server, x.loop);
    if (!kept) return false;
    if (usable && x.tcp && seen_closed(kept->native_handle())) {
        x.notes.worker_replaced = true;
        usable = false;
    }
    if (!usable) {
        boost::system::error_code ignored;
        kept->close(ignored);
        return false;
    }
    x.socket = std::move(*kept);
    return true;
}

} // namespace

std::string fastcgi_opening(std::string_view params, bool keep) {
    std::string opening;
    opening.reserve(3 * header_size + 8 + params.size() + params.size() / max_content * header_size + 8);
    const std::array<char, 8> begin_body = {0, static_cast<char>(responder), static_cast<char>(keep ? keep_conn : 0),
                                            0, 0, 0, 0, 0};
    append_record(opening, begin_request, request_id, std::string_view(begin_body.data(), begin_body.size()));
    append_stream(opening, params_type, request_id, params);
    append_record(opening, params_type, request_id, {});
    return opening;
}

namespace {

// The answer's start, read on the waiter's loop as soon as it comes: that loop is woken once,
// with it at hand, rather than once for the server and again for the answer.
bool read_answer_ahead(const std::shared_ptr<FastcgiAhead>& ahead, const FastcgiAddress& server,
                       const asio::any_io_executor& loop, std::function<void(bool whole)>& ready, std::function<void()>& stop) {
    auto moved = KeptFastcgi::moved_to(std::move(*ahead->socket), loop, server);
    if (!moved) return false;
    ahead->socket.emplace(std::move(*moved));
    auto& socket = *ahead->socket;
    ahead->answer.resize_and_overwrite(64 * 1024, [](char*, std::size_t n) { return n; });
    socket.async_read_some(asio::buffer(ahead->answer), [ahead, server, ready = std::exchange(ready, nullptr)](
                                                            const boost::system::error_code& ec, std::size_t n) {
        ahead->answer.resize(ec ? 0 : n);
        ahead->answer_error = ec;
        ahead->answer_read = true;
        // The whole answer in one read, as a short page's is: its server takes its next request
        // now, on the connection kept for it, while this loop passes the answer on.
        Received in{std::move(ahead->answer)};
        const bool whole = !ec && in.end_of_request() == std::optional<std::size_t>(n);
        if (whole) {
            kept_fastcgi().keep(server, std::move(*ahead->socket));
            ahead->server_freed = true;
        }
        ahead->answer = std::move(in.bytes);
        ready(whole);
    });
    // The read's handler runs on that loop: the read is cut short there.
    stop = [weak = std::weak_ptr(ahead), executor = socket.get_executor()] {
        asio::post(executor, [weak] {
            auto read = weak.lock();
            boost::system::error_code ignored;
            if (read && !read->answer_read && read->socket) read->socket->cancel(ignored);
        });
    };
    return true;
}

} // namespace

bool send_fastcgi_ahead(const FastcgiAddress& server, const std::shared_ptr<FastcgiAhead>& shared,
                        const asio::any_io_executor& loop, std::function<void(bool whole)>& ready, std::function<void()>& stop) {
    FastcgiAhead& ahead = *shared;
    auto kept = kept_fastcgi().take_registered(server);
    if (!kept) return false;
    const bool tcp = server.protocol().family() == AF_INET || server.protocol().family() == AF_INET6;
    // Over TCP a write to a closed connection goes through: look first, as adopt_kept does.
    if (!(tcp && seen_closed(kept->native_handle()))) {
        const auto sent = ::send(kept->native_handle(), ahead.opening.data(), ahead.opening.size(),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            ahead.written = static_cast<std::size_t>(sent);
            ahead.socket = std::move(*kept);
            // A connection that couldn't be taken over fails the request at the waiter: it went out.
            if (ahead.written == ahead.opening.size() && ready && !read_answer_ahead(shared, server, loop, ready, stop)) {
                ahead.socket.emplace(loop);
                ahead.answer_error = asio::error::connection_aborted;
                ahead.answer_read = true;
            }
            return true;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            kept_fastcgi().keep(server, std::move(*kept));
            return false;
        }
    }
    // Its worker was replaced and closed it: the request goes on a new connection.
    ahead.worker_replaced = true;
    boost::system::error_code ignored;
    kept->close(ignored);
    return false;
}

asio::awaitable<std::expected<void, FastcgiFailure>> proxy_fastcgi(FastcgiAddress address, std::string params,
                                                                   BodySource& body, bool head_only,
                                                                   AnswerSink& sink, FastcgiNotes& notes,
                                                                   FastcgiLimits limits, FastcgiAhead* ahead) {
    auto executor = co_await asio::this_coro::executor;
    Exchange x{Socket(executor), limits, notes};
    x.server = address;
    x.tcp = address.protocol().family() == AF_INET || address.protocol().family() == AF_INET6;
    // A request goes out whole in one write when it has no body or a small one, read first: only
    // such a request can be sent again when the kept connection turns out closed, so only it
    // uses one. A larger body streams in after the parameters on a connection of its own.
    const auto declared = body.declared_length();
    const bool small_body = declared && *declared > 0 && *declared <= max_small_body;
    x.keep = declared == std::optional<std::uint64_t>(0) || small_body;
    if (ahead && ahead->worker_replaced) notes.worker_replaced = true;
    // Sent ahead, it was sent whole or is finished here: only the answer is left.
    bool sent = ahead && ahead->socket;
    if (sent) {
        notes.request_sent = true;
        // Its server went on already: nothing the request left runs there.
        if (ahead->server_freed) notes.answer_ended = true;
        if (auto failure = co_await adopt_ahead(x, *ahead)) co_return std::unexpected(std::move(*failure));
    } else {
        x.reused = adopt_kept(x, x.keep && limits.kept_connection);
    }

    std::string opening = sent ? std::string() : fastcgi_opening(params, x.keep);
    // A request on a kept connection sends no end of input: PHP reads no more than the length
    // the request declares, and a server that ends the connection (its worker replaced) with a
    // record of ours unread resets it, which throws away the end of its answer.

    bool body_read = !small_body;
    for (;;) {
        if (sent) {
            std::optional<ReadOutcome> outcome;
            {
                Watchdog watchdog(x);
                outcome = co_await read_then_stop(x, head_only, sink);
            }
            if (outcome->result || !x.reset_unread) co_return std::move(outcome->result);
            // Its worker ended (replaced after its requests) with the request unread: once more,
            // on a new connection.
            notes.worker_replaced = true;
            sent = false;
            opening = fastcgi_opening(params, x.keep);
            x.socket = Socket(executor);
            x.reused = false;
            x.reset_unread = false;
            x.started = x.last_move = std::chrono::steady_clock::now();
            continue;
        }
        if (!x.reused) {
            if (auto failure = co_await connect_server(x)) {
                // After a kept connection that had closed: the body read for it can't be read again.
                if (x.body_started) {
                    failure->refused = false;
                    failure->body_started = true;
                }
                co_return std::unexpected(std::move(*failure));
            }
        }
        // Read once a server is there: a refused connection leaves the body for the next try.
        if (!body_read) {
            body_read = true;
            if (auto failure = co_await append_small_body(x, body, opening)) co_return std::unexpected(std::move(*failure));
        }
        // From the first byte on, the server may run the script.
        notes.request_sent = true;
        boost::system::error_code ec;
        co_await asio::async_write(x.socket, asio::buffer(opening), asio::redirect_error(asio::use_awaitable, ec));
        if (ec && x.reused) {
            x.stale = true;
            notes.worker_replaced = true;
        } else if (ec) {
            co_return std::unexpected(FastcgiFailure{ec.message(), false, false});
        } else {
            Watchdog watchdog(x);
            std::optional<ReadOutcome> outcome;
            if (x.keep) {
                // Sent whole: only the answer is left.
                outcome = co_await read_then_stop(x, head_only, sink);
            } else {
                auto raced = co_await (read_then_stop(x, head_only, sink) || write_body(x, body));
                if (raced.index() == 0) outcome = std::move(std::get<0>(raced));
            }
            if (!outcome) co_return std::unexpected(FastcgiFailure{silence_text(x), false, x.body_started, x.timed_out});
            // A kept connection whose worker ended with the request unread, as a failed write.
            if (!outcome->result && x.reused && x.keep && x.reset_unread) {
                x.stale = true;
                notes.worker_replaced = true;
            }
            if (!x.stale) co_return std::move(outcome->result);
        }
        // Writing on the kept connection failed: the server had closed it (its worker was
        // replaced) and never saw this request, which goes once more on a new connection.
        boost::system::error_code ignored;
        x.socket.close(ignored);
        x.socket = Socket(executor);
        x.reused = false;
        x.stale = false;
        x.reset_unread = false;
        x.started = x.last_move = std::chrono::steady_clock::now();
    }
}

} // namespace wyvel::proxy
