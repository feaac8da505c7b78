#include "core/proxy/serving/dispatch.hpp"

#include "core/base/log.hpp"
#include "core/config/site_settings.hpp"
#include "core/proxy/files/docroot.hpp"
#include "core/proxy/serving/fastcgi.hpp"
#include "core/proxy/serving/php_script.hpp"
#include "core/proxy/pages.hpp"
#include "core/proxy/pipeline.hpp"
#include "core/proxy/monitoring/request_identity.hpp"
#include "core/proxy/port_hops.hpp"
#include "core/proxy/files/static_files.hpp"
#include "core/proxy/serving/upstream.hpp"

#include <boost/asio/local/stream_protocol.hpp>

#include <algorithm>
#include <ranges>
#include <span>

#include <sys/stat.h>

namespace wyvel::proxy {
namespace {

bool valid_header_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

asio::awaitable<void> forward(SiteRequest& target, ProxyRequest& request, UpstreamAddress address, AnswerSink& sink) {
    const bool port_site = target.site.kind.variant == sites::KindVariant::Port;
    forwarded_headers(request.head.headers, request.facts, target.host, request.upgrade != nullptr);
    auto forwarded = co_await proxy_http_upstream(request, address, sink);
    if (forwarded || sink.head_sent()) co_return;
    const auto& failure = forwarded.error();
    const std::string& domain = target.site.domain;
    if (failure.request_body) {
        // A client that went away gets nothing; one past the limit learns it.
        if (failure.text == body_too_large) {
            co_await send_page(sink, 413, process_failed_page(domain, body_limit_sentence(request.body->limit)));
        }
    } else if (failure.refused_port) {
        co_await send_page(sink, 502,
                           no_answer_page(domain, "Nothing answers on port " + std::to_string(*failure.refused_port) +
                                                      ". Start what serves this site, then reload."));
    } else if (port_site) {
        co_await send_page(sink, 502, no_answer_page(domain, "The app didn't respond: " + failure.text));
    } else {
        co_await send_page(sink, 502, process_failed_page(domain, "The app didn't respond: " + failure.text));
    }
}

// Through a tunnel, paths are shown from the site's folder on: a visitor learns nothing of where
// the site lies on this machine.
std::string shown_path(const fs::path& path, const sites::Site& site, bool via_tunnel) {
    if (!via_tunnel) return path.string();
    const auto relative = path.lexically_relative(site.folder);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return path.filename().string();
    return relative.string();
}

// Script errors worth a look, in the site's own log; the debugger's "no IDE listening" complaint
// isn't one.
void log_php_stderr(const ProxyState& state, const sites::Site& site, std::string_view text) {
    std::string lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line.find("Could not connect to debugging client") != std::string_view::npos)
            continue;
        if (!lines.empty()) lines += '\n';
        lines += line;
        const auto last = line.find_last_not_of(" \t\r");
        state.hooks.site_error_line(site.name, line.substr(0, last + 1));
    }
    while (!lines.empty() && std::isspace(static_cast<unsigned char>(lines.back()))) lines.pop_back();
    if (!lines.empty()) log::warn("wyvel_core::proxy::upstream", "php stderr", {{"site", site.name}, {"stderr", lines}});
}

bool same_table(const std::weak_ptr<const std::vector<sites::Site>>& kept, const sites::SitesSnapshot& table) {
    return table && !kept.expired() && !kept.owner_before(table) && !table.owner_before(kept);
}

FastcgiAddress fastcgi_address(const FastcgiEndpoint& endpoint) {
    if (const auto* socket = std::get_if<std::filesystem::path>(&endpoint))
        return asio::local::stream_protocol::endpoint(socket->native());
    return std::get<asio::ip::tcp::endpoint>(endpoint);
}

// A site's parameters, kept per event loop for the site table they were made from: a table
// replaced (a site changed) leaves its entries unmatched, and a few tables' worth at most stay.
std::shared_ptr<const SiteFastcgiParams> site_params_for(const SiteRequest& target, const fs::path& docroot) {
    struct Kept {
        std::weak_ptr<const std::vector<sites::Site>> table;
        const sites::Site* site = nullptr;
        std::shared_ptr<const SiteFastcgiParams> params;
    };
    constexpr std::size_t most = 64;
    thread_local std::vector<Kept> kept;
    const auto& site = target.site;
    auto made = [&] { return std::make_shared<const SiteFastcgiParams>(site_fastcgi_params(site.name, docroot, &site.settings->env)); };
    if (!target.table) return made();
    for (const auto& k : kept)
        if (k.site == &site && same_table(k.table, target.table)) return k.params;
    std::erase_if(kept, [](const Kept& k) { return k.table.expired(); });
    if (kept.size() >= most) kept.erase(kept.begin());
    kept.push_back({target.table, &site, made()});
    return kept.back().params;
}

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

std::optional<FileStamp> regular_file_stamp(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
}

// Scripts a path resolved to, with the checks they passed (a file, inside the site's folder),
// kept per event loop. Only a script seen to exist is kept: while that same file stands, the path
// resolves to it again, where a path that fell back to the front script would change with a file
// added. A replaced, touched or moved script misses, and so does a new site table.
struct KeptScript {
    std::weak_ptr<const std::vector<sites::Site>> table;
    const sites::Site* site = nullptr;
    std::string path;
    PhpScript script;
    FileStamp stamp;
};
constexpr std::size_t most_kept_scripts = 256;
thread_local std::vector<KeptScript> kept_scripts;

std::optional<PhpScript> kept_script(const SiteRequest& target, const std::string& path) {
    for (auto it = kept_scripts.begin(); it != kept_scripts.end(); ++it) {
        if (it->site != &target.site || it->path != path || !same_table(it->table, target.table)) continue;
        if (regular_file_stamp(it->script.script_file) == it->stamp) return it->script;
        kept_scripts.erase(it);
        return std::nullopt;
    }
    return std::nullopt;
}

void keep_script(const SiteRequest& target, const std::string& path, const PhpScript& script) {
    if (!target.table || !script.found || target.site.kind.framework == "Magento") return;
    auto stamp = regular_file_stamp(script.script_file);
    if (!stamp) return;
    std::erase_if(kept_scripts, [](const KeptScript& k) { return k.table.expired(); });
    if (kept_scripts.size() >= most_kept_scripts) kept_scripts.erase(kept_scripts.begin());
    kept_scripts.push_back({target.table, &target.site, path, script, *stamp});
}

asio::awaitable<void> serve_php(SiteRequest& target, ProxyRequest& request, AnswerSink& sink) {
    const auto& site = target.site;
    const std::string path = request_path(request.head.target);
    const auto docroot = document_root(site);
    // A file served before costs one stat: the cache keeps only files that resolved as static and
    // passed the containment check, and a stat that shows another file misses. Magento's rules
    // rewrite paths first, so its sites take the long way; a script is never sent as it is, even
    // one the folder's earlier static site kept.
    // A path that names a folder is never a cached file.
    if (site.kind.framework != "Magento" && !path.ends_with('/')) {
        // A file's name never starts with a dot here, so the name's end is its extension.
        if (auto candidate = docroot_candidate_text(docroot, path); candidate && !candidate->ends_with(".php")) {
            if (auto cached = cached_site_file(target.state->files, site.folder, *candidate)) {
                co_await send_cached_file(std::move(cached), request.head.method, sink);
                co_return;
            }
        }
    }
    const std::string index = site.kind.front.empty() ? std::string("index.php") : site.kind.front;
    std::optional<PhpScript> known = kept_script(target, path);
    if (!known) {
        const auto resolution = magento_rewrite(site.kind.framework, docroot, index, path);
        if (const auto* file = std::get_if<StaticFile>(&resolution)) {
            if (!path_within_root(site.folder, file->file)) {
                co_await send_page(sink, 404, not_found_page(path));
                co_return;
            }
            co_await serve_static_file(target.state->files, site.folder, file->file, request.head.method, sink);
            co_return;
        }
        const auto& found = std::get<PhpScript>(resolution);
        struct stat st {};
        if (!found.found && (::stat(found.script_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
            const auto shown = shown_path(found.script_file, site, request.facts.via_tunnel);
            co_await send_page(sink, 404, process_failed_page(site.domain, shown + " doesn't exist."));
            co_return;
        }
        if (!path_within_root(site.folder, found.script_file)) {
            co_await send_page(sink, 404, not_found_page(path));
            co_return;
        }
        keep_script(target, path, found);
        known = found;
    }
    const PhpScript& script = *known;

    // CONTENT_LENGTH goes out before the body: a body of unknown length is read first, within its limit.
    std::unique_ptr<BodySource> collected;
    BodySource* body = request.body.get();
    auto length = body->declared_length();
    if (!length) {
        std::string bytes;
        for (;;) {
            auto piece = co_await body->read(64 * 1024);
            if (!piece) {
                co_await send_page(sink, 413, process_failed_page(site.domain, piece.error().message()));
                co_return;
            }
            if (piece->empty()) break;
            bytes += *piece;
        }
        length = bytes.size();
        collected = buffered_body(std::move(bytes));
        body = collected.get();
    }

    const std::string_view target_text = request.head.target;
    const auto query_at = target_text.find('?');
    FastcgiRequest fcgi;
    fcgi.method = request.head.method_text.empty() ? std::string(http::to_string(request.head.method))
                                                   : request.head.method_text;
    fcgi.script_file = script.script_file;
    fcgi.script_name = script.script_name;
    fcgi.path_info = script.path_info;
    fcgi.request_uri = std::string(target_text);
    const std::string_view request_query =
        query_at == std::string_view::npos ? std::string_view() : target_text.substr(query_at + 1);
    fcgi.query = script.query ? *script.query : std::string(request_query);
    fcgi.content_length = *length;
    fcgi.headers = &request.head.headers;
    fcgi.client_addr = request.facts.client_address;
    fcgi.client_port = request.facts.peer_port;
    fcgi.scheme = request.facts.scheme;
    fcgi.host = request.facts.public_host ? request.facts.public_host : request.head.authority;
    const bool head_only = request.head.method == http::verb::head;

    const auto cookies = joined_cookie_header(request.head.headers);
    const bool triggered = xdebug_trigger_present(request_query, cookies ? *cookies : std::string());
    bool wanted = false;
    if (!triggered) wanted = co_await target.state->hooks.site_wants_debugging(site);
    fcgi.xdebug_session = wanted;
    const bool debug = triggered || wanted;
    // Encoded once: a second attempt sends the same bytes.
    const std::string encoded = request_fastcgi_params(*site_params_for(target, docroot), fcgi);

    // A request with no body can be sent by whichever loop hands it a server while it waits.
    std::shared_ptr<FastcgiAhead> ahead;
    PhpSendAhead send_ahead;
    if (body->declared_length() == std::optional<std::uint64_t>(0)) {
        ahead = std::make_shared<FastcgiAhead>();
        ahead->opening = fastcgi_opening(encoded, true);
        send_ahead = [ahead](const FastcgiEndpoint& server, const asio::any_io_executor& loop,
                             std::function<void(bool whole)>& ready, std::function<void()>& stop) {
            return send_fastcgi_ahead(fastcgi_address(server), ahead, loop, ready, stop);
        };
    }
    // A request goes to one PHP server only: a second try is for a server that refused the
    // connection (it had ended and the supervisor starts it again), never for one that got it.
    std::expected<void, FastcgiFailure> outcome;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto server = co_await target.state->hooks.php_endpoint(site, debug, send_ahead);
        if (!server) {
            const auto code = server.error().code();
            if (code == std::errc::operation_canceled) co_return;
            if (code == std::errc::resource_unavailable_try_again || code == std::errc::timed_out) {
                co_await send_page(sink, code == std::errc::timed_out ? 504 : 503,
                                   no_answer_page(site.domain, server.error().message() + ". Reload the page in a moment."));
                co_return;
            }
            co_await send_page(sink, 502, process_failed_page(site.domain, server.error().message()));
            co_return;
        }
        FastcgiLimits limits;
        limits.answer = server->answer_limit;
        limits.kept_connection = !server->worker_spent;
        FastcgiNotes notes;
        notes.request_sent = server->sent_ahead;
        notes.server_free = [&server, &notes] {
            if (server->answered) server->answered(notes.worker_replaced);
            server->hold.reset();
        };
        // However the exchange ends (a cancelled request unwinds through here too), a server
        // that may still run the script is freed of it before anyone else gets it.
        struct LeaveServer {
            PhpServer& server;
            FastcgiNotes& notes;
            ~LeaveServer() {
                if (notes.left_busy() && server.left_busy) server.left_busy();
            }
        } leave{*server, notes};
        outcome = co_await proxy_fastcgi(fastcgi_address(server->endpoint), encoded, *body, head_only, sink, notes, limits,
                                         ahead.get());
        log_php_stderr(*target.state, site, notes.stderr_text);
        if (outcome || sink.head_sent()) co_return;
        const auto& failure = outcome.error();
        log::debug("wyvel_core::proxy::upstream", "php exchange failed", {{"site", site.name}, {"error", failure.text}});
        if (!failure.refused) break;
    }
    if (outcome.error().timed_out) {
        co_await send_page(sink, 504,
                           no_answer_page(site.domain, outcome.error().text +
                                                           ": longer than its execution limit (max_execution_time) "
                                                           "allows. Make the script faster or raise the limit."));
        co_return;
    }
    co_await send_page(sink, 502, process_failed_page(site.domain, "PHP didn't respond: " + outcome.error().text));
}

asio::awaitable<void> serve_static(SiteRequest& target, ProxyRequest& request, AnswerSink& sink) {
    const auto& site = target.site;
    const std::string path = request_path(request.head.target);
    const auto docroot = document_root(site);
    if (auto candidate = docroot_candidate_text(docroot, path)) {
        if (auto cached = cached_site_file(target.state->files, site.folder, *candidate)) {
            co_await send_cached_file(std::move(cached), request.head.method, sink);
            co_return;
        }
    }
    auto file = static_fallback_index(static_index_for_path(site.folder, docroot, path), docroot, site);
    if (!file) {
        co_await send_page(sink, 404, not_found_page(path));
        co_return;
    }
    co_await serve_static_file(target.state->files, site.folder, *file, request.head.method, sink);
}

asio::awaitable<void> serve_port(SiteRequest& target, ProxyRequest& request, AnswerSink& sink) {
    const auto port = target.site.kind.port;
    if (is_own_port(*target.state, port)) {
        co_await send_page(sink, 502, no_answer_page(target.site.domain, own_port_message(port)));
        co_return;
    }
    auto hops = port_hop_entries(request.head.headers);
    hops.push_back(target.site.name);
    std::string joined;
    for (const auto& hop : hops) {
        if (!joined.empty()) joined += ',';
        joined += hop;
    }
    if (valid_header_value(joined)) request.head.headers.set(port_hop_header, joined);
    co_await forward(target, request, LoopbackPort{port}, sink);
}

asio::awaitable<void> serve_process(SiteRequest& target, ProxyRequest& request, AnswerSink& sink) {
    auto address = co_await target.state->hooks.site_process_address(target.site);
    if (!address) {
        co_await send_page(sink, 502, process_failed_page(target.site.domain, address.error().message()));
        co_return;
    }
    co_await forward(target, request, *address, sink);
}

} // namespace

std::string request_path(std::string_view target) {
    if (!target.starts_with('/') && !target.starts_with('*') && target.find("://") == std::string_view::npos &&
        !target.empty())
        return "";  // authority form
    std::string_view path = target.substr(0, target.find('?'));
    if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
        auto slash = path.find('/', scheme + 3);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    return path.empty() ? "/" : std::string(path);
}

bool xdebug_trigger_present(std::string_view query, std::string_view cookies) {
    constexpr std::string_view query_triggers[] = {"XDEBUG_SESSION", "XDEBUG_SESSION_START", "XDEBUG_TRIGGER",
                                                   "XDEBUG_PROFILE", "XDEBUG_TRACE", "XDEBUG_CONFIG"};
    constexpr std::string_view cookie_triggers[] = {"XDEBUG_SESSION", "XDEBUG_TRIGGER", "XDEBUG_PROFILE"};
    auto any_named = [](std::string_view text, char separator, bool trim, std::span<const std::string_view> names) {
        for (const auto piece : std::views::split(text, separator)) {
            std::string_view part(piece.begin(), piece.end());
            if (trim) {
                const auto first = part.find_first_not_of(" \t\r\n");
                part = first == std::string_view::npos ? std::string_view() : part.substr(first);
                part = part.substr(0, part.find_last_not_of(" \t\r\n") + 1);
            }
            if (std::ranges::find(names, part.substr(0, part.find('='))) != names.end()) return true;
        }
        return false;
    };
    return any_named(query, '&', false, query_triggers) || any_named(cookies, ';', true, cookie_triggers);
}

bool is_own_port(const ProxyState& state, std::uint16_t port) {
    if (port == state.https_port.load() || port == state.dns_port()) return true;
    return state.proxy_ports.read([port](const auto& ports) { return std::ranges::find(ports, port) != ports.end(); });
}

std::string own_port_message(std::uint16_t port) {
    return "Port " + std::to_string(port) + " is Quenlo's own. Use the port your app listens on.";
}

asio::awaitable<void> dispatch_site_request(SiteRequest& target, ProxyRequest& request, AnswerSink& sink) {
    const auto& site = target.site;
    if (auto refusal = check_docroot_links(site)) {
        co_await send_page(sink, 403, no_answer_page(site.domain, *refusal));
        co_return;
    }
    switch (site.kind.variant) {
    case sites::KindVariant::Php: co_await serve_php(target, request, sink); break;
    case sites::KindVariant::Static: co_await serve_static(target, request, sink); break;
    case sites::KindVariant::Port: co_await serve_port(target, request, sink); break;
    case sites::KindVariant::Python:
    case sites::KindVariant::Command: co_await serve_process(target, request, sink); break;
    case sites::KindVariant::Undetected:
        co_await send_page(sink, 404, cannot_serve_page(site.domain, shown_path(site.folder, site, request.facts.via_tunnel)));
        break;
    }
}

} // namespace wyvel::proxy
