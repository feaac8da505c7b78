/*
 * Performs blocking libcurl transfers on threads of their own and hands the result back to an
 * awaiting coroutine. http_get and http_get_text build on http_request, whose thread runs get_now;
 * that sets up one easy handle and loops over the redirect hops. For each hop a fresh Exchange
 * links the loop with the libcurl callbacks: header lines fill it, accept_head judges the finished
 * header block, and on_body passes chunks on. A callback that ends a transfer leaves its reason in
 * the Exchange, which get_now reads before libcurl's own code. The quitting flag is shared by all
 * transfers.
 */
#include "core/downloads/http_client.hpp"

#include "core/base/curl_library.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text/version.hpp"
#include "core/downloads/publishers.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace wyvel::downloads {

using Clock = std::chrono::steady_clock;

namespace {

// Counted in bytes. An overlong reason phrase is cut at this length, because it only ends up in an
// error message.
constexpr std::size_t max_reason_chars = 200;
// An overlong Location fails the request, since a cut URL would lead somewhere else. ETag and
// Content-Range values are cut at the same length instead.
constexpr std::size_t max_location_chars = 8 * 1024;

// unique_ptr calls a deleter only for a non-null pointer, so a failed easy_init needs no cleanup.
struct EasyFree {
    void operator()(CURL* easy) const { curl_lib().easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_lib().slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// get_now asks this before it makes its first call through curl_lib().
bool curl_ready() { return curl_library() != nullptr; }

// The status stays 0 unless the caller passes one; here only accept_head does, for answers of 400
// or more.
HttpFailure failure(std::string message, unsigned status = 0) {
    HttpFailure out;
    out.status = status;
    out.message = std::move(message);
    return out;
}

// Carries no message: the flag alone tells the caller that its own callback ended the transfer.
HttpFailure stopped() {
    HttpFailure out;
    out.stopped = true;
    return out;
}

HttpFailure larger_than(std::uint64_t limit) {
    return failure(fmt::format("the answer is larger than {} bytes", limit));
}

// Other 3xx codes, such as 300 and 304, are not followed; accept_head turns them into failures.
bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Changes A to Z only and ignores the locale, so header names and schemes compare the same way
// everywhere.
char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The length check comes first, so the loop never reads past a short text. "ETag: x" matches
// "etag:".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower_ascii(text[i]) != lower_ascii(prefix[i])) return false;
    return true;
}

// Returns a view into the caller's text, valid only as long as that text is. Line ends are removed
// at the back only, which is enough to turn the line "\r\n" into an empty view; on_header_line
// recognises the end of a header block that way.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Set from one thread and read by every transfer thread, hence atomic.
std::atomic<bool> quitting{false};

constexpr std::string_view quitting_text = "the download stopped because Quenlo is quitting";

// WYVEL_OFFLINE keeps every transfer on this machine (the tests set it: they never reach a
// publisher).
bool offline() {
    // The variable is read once, on the first call; later changes to the environment have no
    // effect. Unset, empty and "0" all leave downloads on, while "1" or "no" turns them off.
    static const bool set = [] {
        const char* value = std::getenv("WYVEL_OFFLINE");
        return value && *value && std::string_view(value) != "0";
    }();
    return set;
}

// The IPv6 address is accepted with and without brackets. Names are compared exactly, with no
// lookup.
bool loopback_host(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

// Whether the URL is one this client fetches, and whether it goes over TLS.
std::expected<bool, std::string> check_url(const std::string& url) {
    // parse_uri wants a scheme, so a relative reference is refused here; redirects must go through
    // resolve_location first.
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return std::unexpected("not a valid URL");
    const bool tls = parsed->scheme() == "https";
    if (!tls && parsed->scheme() != "http")
        return std::unexpected(
            fmt::format("the scheme `{}` is not HTTP or HTTPS", std::string(parsed->scheme())));
    if (parsed->host_address().empty()) return std::unexpected("the URL has no host");
    // get_now calls this for each hop, so offline mode also refuses a redirect that leads from a
    // loopback server to another host.
    if (offline() && !loopback_host(parsed->host_address()))
        return std::unexpected("downloads are off on this machine (WYVEL_OFFLINE is set)");
    // The caller uses this to limit libcurl to exactly this scheme for the hop.
    return tls;
}

} // namespace

std::optional<std::string> downloads_off_text(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);
    // While offline, a URL that can't be parsed counts as one that isn't on this machine.
    if (offline() && (!parsed || !loopback_host(parsed->host_address())))
        return "Downloads are off on this machine (WYVEL_OFFLINE is set): unset it to download, then try again.";
    return std::nullopt;
}

std::string connection_advice(std::string_view url) {
    return downloads_off_text(url).value_or("Check your connection, then try again.");
}

namespace {

// Called by libcurl at least once a second, also while it connects: a quitting daemon ends its
// transfers at once instead of waiting out their time limits.
// The caller's stop is asked here too, so a server that sends nothing doesn't hold it up.
int on_progress_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

// Turns a Location, which may be relative, into an absolute URL by the standard reference rules:
// from a base path of /a/b, the reference c gives /a/c, and /c gives /c. A Location with its own
// scheme replaces the base altogether. The result still has to pass redirect_rule and check_url.
std::expected<std::string, std::string> resolve_location(const std::string& base, std::string_view location) {
    auto base_view = boost::urls::parse_uri(base);
    auto reference = boost::urls::parse_uri_reference(location);
    if (!base_view || !reference) return std::unexpected("the redirect's Location is not a valid URL");
    boost::urls::url out;
    if (auto resolved = boost::urls::resolve(*base_view, *reference, out); !resolved)
        return std::unexpected("the redirect's Location is not a valid URL");
    return std::string(out.buffer());
}

// What the callbacks of one request share with it.
struct Exchange {
    // Borrowed, like the function pointers below: get_now owns the handle, and the functions
    // outlive the transfer.
    CURL* easy = nullptr;
    std::uint64_t limit = 0;
    bool head_only = false; // a HEAD: the length announced is of a body that never comes
    bool error_answers = false;
    const std::function<bool()>* stop = nullptr;
    std::optional<std::string> etag;
    std::optional<std::string> content_range;
    const std::function<bool(const HttpHead&)>* on_head = nullptr;
    const std::function<bool(std::string_view)>* on_chunk = nullptr;

    // Reason phrase and Location come from the latest status line's header block; on_header_line
    // clears them when a new one begins.
    std::string reason;
    std::string location;
    // Set once a final status has been judged, whatever the verdict. From then on header lines are
    // trailers, and body data is allowed.
    bool head_done = false;
    // Tells get_now that the aborted transfer was a redirect to follow and not an error.
    bool redirect = false;
    // Body bytes of this hop only, counting the chunk being handled.
    std::uint64_t received = 0;
    std::optional<HttpFailure> failed; // a callback's reason for stopping the transfer
};

// Decides on the answer once its header block is complete: follow it, refuse it or hand it on.
bool accept_head(Exchange& ex) {
    // Stays 0 if libcurl has no status yet, and is then treated like an interim answer.
    long code = 0;
    curl_lib().easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &code);
    const auto status = static_cast<unsigned>(code);
    if (status < 200) return true; // an interim answer; the real one follows
    // Set ahead of the checks, so get_now can tell an answer that was refused from one that never
    // came.
    ex.head_done = true;
    if (is_redirect(status)) {
        if (ex.location.empty()) {
            ex.failed = failure(fmt::format("a redirect ({}) without a Location", status));
            return false;
        }
        // Its body is of no use; dropping the connection is cheaper than reading it.
        ex.redirect = true;
        return false;
    }
    // With error_answers set, a 404 goes on to on_head and its body to on_chunk, under the same
    // size limit. Redirects were dealt with above, so that option doesn't change them.
    if (status >= 400 && !ex.error_answers) {
        ex.failed = failure(ex.reason.empty() ? fmt::format("HTTP status {}", status)
                                              : fmt::format("HTTP status {} {}", status, ex.reason),
                            status);
        return false;
    }
    // What remains here is a 3xx that can't be followed. It fails even with error_answers set.
    if (status >= 300 && status < 400) {
        ex.failed = failure(fmt::format("unexpected HTTP status {}", status));
        return false;
    }
    HttpHead head;
    head.status = status;
    head.etag = ex.etag;
    head.content_range = ex.content_range;
    // libcurl reports -1 when the length is unknown, as in a chunked answer. content_length then
    // stays empty, and the limit is enforced by the count in on_body alone.
    curl_off_t length = -1;
    if (curl_lib().easy_getinfo(ex.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        head.content_length = static_cast<std::uint64_t>(length);
    // Refuses an oversized answer before on_head runs, so the caller sees nothing of it. A length
    // equal to the limit passes.
    if (!ex.head_only && head.content_length && *head.content_length > ex.limit) {
        ex.failed = larger_than(ex.limit);
        return false;
    }
    if (!(*ex.on_head)(head)) {
        ex.failed = stopped();
        return false;
    }
    return true;
}

// libcurl calls this once per header line, with data that isn't null-terminated. Returning
// anything but the full length aborts the transfer; 0 serves for that, as a line is never empty.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    if (ex.head_done) return length; // trailers
    const std::string_view line(data, length);
    // An exception must not unwind through libcurl's C code, so it is stored as the failure, and
    // get_now returns it.
    try {
        if (line.starts_with("HTTP/")) {
            // A new answer begins (after an interim one): only the last one counts.
            ex.reason.clear();
            ex.location.clear();
            ex.etag.reset();
            ex.content_range.reset();
            // The reason is what follows the second space: in "HTTP/1.1 404 Not Found" the spaces
            // are at 8 and 12, which leaves "Not Found". Without a second space the reason stays
            // empty, and the error text shows the number alone.
            const auto code_at = line.find(' ');
            const auto reason_at = code_at == std::string_view::npos ? code_at : line.find(' ', code_at + 1);
            if (reason_at != std::string_view::npos)
                ex.reason = std::string(trim(line.substr(reason_at + 1)).substr(0, max_reason_chars));
        } else if (starts_with_ignoring_case(line, "location:")) {
            // 9 is the length of "location:", as 5 and 14 below are those of the other names. If
            // the header is repeated, the last Location wins, whereas ETag and Content-Range keep
            // the first.
            const auto value = trim(line.substr(9));
            if (value.size() > max_location_chars) {
                ex.failed = failure("the redirect's Location is too long");
                return 0;
            }
            ex.location = std::string(value);
        } else if (starts_with_ignoring_case(line, "etag:")) {
            if (!ex.etag) ex.etag = std::string(trim(line.substr(5)).substr(0, max_location_chars));
        } else if (starts_with_ignoring_case(line, "content-range:")) {
            if (!ex.content_range) ex.content_range = std::string(trim(line.substr(14)).substr(0, max_location_chars));
        } else if (trim(line).empty()) {
            // The blank line ends the header block, so everything accept_head needs has been
            // collected by now.
            return accept_head(ex) ? length : 0;
        }
    } catch (const std::exception& e) {
        ex.failed = failure(e.what());
        return 0;
    }
    return length;
}

int on_progress_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Sets no failure of its own; get_now recognises this case by the aborted-by-callback code
    // together with the flag.
    if (quitting.load()) return 1;
    auto& ex = *static_cast<Exchange*>(user);
    // Two checks are needed: the pointer may be null, and the function it points to may be unset.
    if (ex.stop && *ex.stop && (*ex.stop)()) {
        // An earlier failure is kept, as it holds the real reason.
        if (!ex.failed) ex.failed = stopped();
        return 1;
    }
    return 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // Body data before a judged header block, or after a failure, is never handed to the caller.
    if (!ex.head_done || ex.failed) return CURL_WRITEFUNC_ERROR;
    // Counted before delivery, so the chunk that crosses the limit is withheld whole. With a limit
    // of 10 and two chunks of 6, the caller gets the first; the second makes 12 and ends the
    // transfer. Callers must therefore expect a partial body before a failure.
    ex.received += length;
    if (ex.received > ex.limit) {
        ex.failed = larger_than(ex.limit);
        return CURL_WRITEFUNC_ERROR;
    }
    try {
        // An empty chunk isn't passed on, so on_chunk may rely on getting at least one byte.
        if (length > 0 && !(*ex.on_chunk)(std::string_view(data, length))) {
            ex.failed = stopped();
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (const std::exception& e) {
        ex.failed = failure(e.what());
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Rounds up, because the low-speed option takes whole seconds: 1500 ms gives 2. The minimum of 1
// matters because libcurl reads 0 as no limit.
long whole_seconds_at_least_one(std::chrono::milliseconds limit) {
    const auto seconds = (limit.count() + 999) / 1000;
    return static_cast<long>(std::max<std::int64_t>(1, seconds));
}

HttpFailure total_time_out(const HttpClient& client) {
    return failure(fmt::format("the request took longer than {} s",
                               whole_seconds_at_least_one(client.total_timeout)));
}

std::string lower_first(std::string text) {
    if (!text.empty()) text[0] = lower_ascii(text[0]);
    return text;
}

// Turns a libcurl error into the text shown to the user. It runs only when no callback left a
// reason of its own. The error buffer is preferred, as it is more specific than the general text
// for the code.
HttpFailure transfer_failure(CURL* easy, CURLcode code, const char* detail_buffer, const HttpClient& client) {
    std::string detail = detail_buffer[0] != '\0' ? std::string(detail_buffer) : curl_lib().easy_strerror(code);
    // The comparisons below expect a lower-case first letter, so this has to come before them.
    detail = lower_first(std::string(trim(detail)));
    if (code == CURLE_COULDNT_CONNECT) {
        // The system's own error, such as a refused connection, says more than libcurl's text. If
        // none is known, the detail at the end is used.
        long os_error = 0;
        if (curl_lib().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0)
            return failure(std::strerror(static_cast<int>(os_error)));
    }
    if (code == CURLE_COULDNT_RESOLVE_HOST) return failure("the host name couldn't be resolved");
    // libcurl has one code for all its time limits; only the beginning of the detail text tells
    // them apart. Whatever matches neither prefix is reported as the total limit.
    if (code == CURLE_OPERATION_TIMEDOUT) {
        if (detail.starts_with("connection timed out"))
            return failure(fmt::format("no connection within {} ms", client.connect_timeout.count()));
        if (detail.starts_with("operation too slow"))
            return failure(fmt::format("the server sent nothing for {} s",
                                       whole_seconds_at_least_one(client.read_timeout)));
        return total_time_out(client);
    }
    if (code == CURLE_SSL_CACERT_BADFILE) {
        if (client.ca_bundle.empty())
            return failure(fmt::format("the system's trust store can't be read: {}", detail));
        return failure(
            fmt::format("the trust bundle {} can't be read: {}", client.ca_bundle.string(), detail));
    }
    return failure(std::move(detail));
}

// The request options that stay the same across redirects.
const std::string& no_proxy_list() {
    static const std::string list = [] {
        std::string out = "localhost,127.0.0.1,::1";
        for (const char* name : {"NO_PROXY", "no_proxy"})
            if (const char* value = std::getenv(name); value && *value) out = fmt::format("{},{}", value, out);
        return out;
    }();
    return list;
}

// Sets what holds for every hop; get_now adds the rest. The first option that fails skips the
// remaining ones. libcurl doesn't copy the header list or the error buffer, so both must stay
// alive while the handle transfers.
std::expected<void, HttpFailure> set_up(CURL* easy, const HttpClient& client, const std::string& user_agent,
                                        curl_slist* headers, char* error_text) {
    // Keeps libcurl from using signals for timeouts, which isn't safe when transfers run on
    // several threads.
    bool ok = curl_lib().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text) == CURLE_OK;
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    // Redirects are followed here, so each hop's address is checked before anything is sent to it.
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // The environment's proxy applies, but never to this machine's own servers.
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_NOPROXY, no_proxy_list().c_str()) == CURLE_OK;
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK;
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    // 2 makes libcurl check that the certificate names the host; the option above checks only the
    // chain of trust.
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    if (!client.ca_bundle.empty())
        ok = ok && curl_lib().easy_setopt(easy, CURLOPT_CAINFO, client.ca_bundle.c_str()) == CURLE_OK;
    // At least 1, because 0 would select libcurl's own default and not an immediate timeout.
    ok = ok && curl_lib().easy_setopt(
                   easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, client.connect_timeout.count()))) == CURLE_OK;
    // Less than a byte a second for the whole read limit counts as a stalled read.
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                                whole_seconds_at_least_one(client.read_timeout)) == CURLE_OK;
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line) == CURLE_OK;
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress_tick) == CURLE_OK;
    // Progress reports are off by default; without this on_progress_tick would never run, and
    // neither quitting nor the caller's stop could end a silent transfer.
    ok = ok && curl_lib().easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (!ok) return std::unexpected(failure("this build's libcurl lacks an option the client needs"));
    return {};
}

// Blocks until the whole chain of hops has ended, and calls on_head and on_chunk on the calling
// thread. on_head is called at most once, since redirects never reach it.
std::expected<void, HttpFailure> get_now(const HttpClient& client, const HttpRequest& request,
                                         const std::function<bool(const HttpHead&)>& on_head,
                                         const std::function<bool(std::string_view)>& on_chunk) {
    const bool timed = client.total_timeout.count() > 0;
    // One deadline covers all hops, so a chain of slow redirects can't stretch the total time.
    const auto deadline = Clock::now() + client.total_timeout;
    const std::string user_agent =
        client.user_agent.empty() ? fmt::format("Quenlo/{}", version()) : client.user_agent;
    const auto& headers = request.headers;
    if (!curl_ready()) return std::unexpected(failure("libcurl couldn't start"));
    Easy easy(curl_lib().easy_init());
    if (!easy) return std::unexpected(failure("libcurl couldn't start"));

    HeaderList header_list;
    for (const auto& [name, value] : headers) {
        // A line break would start another header line, and a colon would end the name early.
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            return std::unexpected(failure(fmt::format("the request header `{}` is malformed", name)));
        // On failure slist_append returns null and leaves the old list alone, so header_list still
        // frees it.
        curl_slist* longer = curl_lib().slist_append(header_list.get(), fmt::format("{}: {}", name, value).c_str());
        if (!longer) return std::unexpected(failure("out of memory"));
        (void)header_list.release();
        // The old pointer had to be released first: append usually returns the same head, and
        // resetting to it would free the list still in use.
        header_list.reset(longer);
    }
    char error_text[CURL_ERROR_SIZE] = {};
    if (auto ready = set_up(easy.get(), client, user_agent, header_list.get(), error_text); !ready) return ready;
    if (request.head && curl_lib().easy_setopt(easy.get(), CURLOPT_NOBODY, 1L) != CURLE_OK)
        return std::unexpected(failure("libcurl refused the request's options"));
    // Must come after set_up: CURLOPT_POSTFIELDS switches the handle from GET to POST. The
    // explicit size lets the body contain null bytes. libcurl keeps only the pointer, so the
    // request must outlive the transfer.
    if (request.body) {
        bool ok = curl_lib().easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(request.body->size())) == CURLE_OK;
        ok = ok && curl_lib().easy_setopt(easy.get(), CURLOPT_POSTFIELDS, request.body->data()) == CURLE_OK;
        if (!ok) return std::unexpected(failure("libcurl refused the request's options"));
    }
    // Replaces just the method word; whether a body is sent or expected still follows from the
    // options above. A body without a method goes out as POST.
    if (!request.method.empty() &&
        curl_lib().easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str()) != CURLE_OK)
        return std::unexpected(failure("libcurl refused the request's options"));

    // The smaller one wins: with the defaults, 1 MiB against 64 GiB gives 1 MiB.
    const std::uint64_t limit = std::min(request.max_body, client.max_download_bytes);
    std::string current = request.url;
    std::vector<std::string> visited;
    while (true) {
        // Checked on each hop, so a transfer requested after quitting began never connects.
        if (quitting) return std::unexpected(failure(std::string(quitting_text)));
        auto tls = check_url(current);
        if (!tls) return std::unexpected(failure(tls.error()));
        // Recorded before the transfer, so redirect_rule sees the redirecting URL itself in the
        // list.
        visited.push_back(current);

        // What is left for this hop: with a total of 30 s, of which 12 are used, it gets 18000 ms.
        // Less than a millisecond is cut to 0 and must count as expired, because libcurl would
        // take 0 as no limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (!timed) {
            left = std::chrono::milliseconds(0); // libcurl: no limit
        } else if (left.count() <= 0) {
            return std::unexpected(total_time_out(client));
        }

        // New for each hop, so no header, count or failure carries over. The data pointers below
        // have to be set again for it.
        Exchange ex;
        ex.easy = easy.get();
        ex.limit = limit;
        ex.head_only = request.head;
        ex.error_answers = request.error_answers;
        ex.stop = &request.stopped;
        ex.on_head = &on_head;
        ex.on_chunk = &on_chunk;
        // Otherwise the text of an earlier hop could be taken for this one's error.
        error_text[0] = '\0';
        bool ok = curl_lib().easy_setopt(easy.get(), CURLOPT_URL, current.c_str()) == CURLE_OK;
        ok = ok && curl_lib().easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, *tls ? "https" : "http") == CURLE_OK;
        ok = ok &&
             curl_lib().easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) == CURLE_OK;
        ok = ok && curl_lib().easy_setopt(easy.get(), CURLOPT_HEADERDATA, &ex) == CURLE_OK;
        ok = ok && curl_lib().easy_setopt(easy.get(), CURLOPT_WRITEDATA, &ex) == CURLE_OK;
        ok = ok && curl_lib().easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &ex) == CURLE_OK;
        if (!ok) return std::unexpected(failure("libcurl refused the request's options"));

        const CURLcode code = curl_lib().easy_perform(easy.get());
        // This and the redirect check come before the code: a callback that aborts makes libcurl
        // report a mere write error, for a followed redirect too.
        if (ex.failed) return std::unexpected(std::move(*ex.failed));
        if (ex.redirect) {
            // A change sent elsewhere could be made twice or in the wrong place.
            if (request.body || !request.method.empty())
                return std::unexpected(failure(std::string(refused_redirect_text)));
            auto next = resolve_location(current, ex.location);
            if (!next) return std::unexpected(failure(next.error()));
            if (!redirect_rule(*next, visited)) return std::unexpected(failure(std::string(refused_redirect_text)));
            current = std::move(*next);
            continue;
        }
        if (code == CURLE_ABORTED_BY_CALLBACK && quitting) return std::unexpected(failure(std::string(quitting_text)));
        if (code != CURLE_OK) return std::unexpected(transfer_failure(easy.get(), code, error_text, client));
        // libcurl can report success although no final header block came, for instance after
        // interim answers alone.
        if (!ex.head_done) return std::unexpected(failure("the server's answer had no status"));
        return {};
    }
}

} // namespace

// Running transfers notice at their next progress tick. Nothing clears the flag, so no transfer
// can start again in this process.
void stop_all_transfers() { quitting = true; }

HttpClient http_client() {
    HttpClient client;
    client.ca_bundle = publishers().extra_ca;
    return client;
}

bool redirect_rule(std::string_view target, const std::vector<std::string>& visited) {
    auto scheme_of = [](std::string_view url) {
        auto parsed = boost::urls::parse_uri(url);
        if (!parsed) return std::string();
        std::string scheme(parsed->scheme());
        for (auto& c : scheme) c = lower_ascii(c);
        return scheme;
    };
    // The visited list includes the first URL, so the ninth redirect sees 9 entries and passes,
    // while the tenth sees 10 and is refused. This also ends redirect loops.
    if (visited.size() >= 10) return false;
    // An HTTPS target is fine from anywhere. A plain one passes only if no earlier URL was HTTPS,
    // so going through HTTP in between can't hide a downgrade.
    if (scheme_of(target) == "https") return true;
    return std::none_of(visited.begin(), visited.end(), [&](const std::string& url) { return scheme_of(url) == "https"; });
}

asio::awaitable<std::expected<void, HttpFailure>> http_get(HttpClient client, std::string url,
                                                           HttpHeaders headers, std::uint64_t max_body,
                                                           std::function<bool(const HttpHead&)> on_head,
                                                           std::function<bool(std::string_view)> on_chunk) {
    // Leaves the other fields at their defaults: a plain GET without a stop function, where an
    // answer of 400 or more is a failure.
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.max_body = max_body;
    co_return co_await http_request(std::move(client), std::move(request), std::move(on_head), std::move(on_chunk));
}

asio::awaitable<std::expected<void, HttpFailure>> http_request(HttpClient client, HttpRequest request,
                                                               std::function<bool(const HttpHead&)> on_head,
                                                               std::function<bool(std::string_view)> on_chunk) {
    // A transfer gets a thread of its own rather than one of the blocking pool: installers wait for
    // their downloads from pool threads, and enough of them at once would leave no thread for the
    // transfers. The callbacks run on that thread while this coroutine waits for the end.
    using Done = std::expected<void, HttpFailure>;
    auto initiate = [](auto handler, HttpClient client, HttpRequest request,
                       std::function<bool(const HttpHead&)> on_head, std::function<bool(std::string_view)> on_chunk) {
        // The thread is detached, so it owns everything it uses: client, request and callbacks are
        // moved in, and nothing refers to the coroutine's frame.
        std::thread([home = HomeReturn(std::move(handler)), client = std::move(client), request = std::move(request),
                     on_head = std::move(on_head), on_chunk = std::move(on_chunk)]() mutable {
            // Starts as a failure because a default-constructed value would mean success.
            Done done = std::unexpected(failure("the download stopped unexpectedly"));
            // An exception leaving a thread's function would terminate the process.
            try {
                done = get_now(client, request, on_head, on_chunk);
            } catch (const std::exception& e) {
                done = std::unexpected(failure(e.what()));
            }
            // What the callbacks hold (an open file, say) is the caller's again once it resumes.
            on_head = nullptr;
            on_chunk = nullptr;
            home.answer(std::move(done));
        }).detach();
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Done)>(
        initiate, asio::use_awaitable, std::move(client), std::move(request), std::move(on_head), std::move(on_chunk));
}

asio::awaitable<std::expected<std::string, HttpFailure>> http_get_text(HttpClient client, std::string url,
                                                                       HttpHeaders headers,
                                                                       std::uint64_t max_body) {
    // The callback is copied into a std::function, so the text is shared by pointer; a string held
    // by value would fill up in the copy.
    auto body = std::make_shared<std::string>();
    auto on_head = [](const HttpHead&) { return true; };
    auto on_chunk = [body](std::string_view chunk) {
        body->append(chunk);
        return true;
    };
    auto got =
        co_await http_get(std::move(client), std::move(url), std::move(headers), max_body, on_head, on_chunk);
    if (!got) co_return std::unexpected(std::move(got.error()));
    // The transfer has ended by now, so moving the text out needs no lock. After a failure the
    // partial text is dropped.
    co_return std::move(*body);
}

} // namespace wyvel::downloads
