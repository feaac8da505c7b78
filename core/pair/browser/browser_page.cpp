#include "core/pair/browser/browser_page.hpp"

#include "core/base/utf8.hpp"
#include "core/config/config.hpp"
#include "core/engine/operations.hpp"
#include "core/pair/pair_of.hpp"
#include "core/pair/pair_state.hpp"
#include "core/proxy/pages.hpp"

#include <boost/beast/http/field.hpp>

namespace wyvel::pair {

extern const std::string_view pair_page_template;
extern const std::string_view pair_page_style;
extern const std::string_view pair_page_script;
extern const std::string_view pair_page_font;

namespace {

namespace http = boost::beast::http;

constexpr std::string_view font_path = "/.wyvel/fonts/geist-1.woff2";
constexpr std::string_view script_path = "/.wyvel/pair.js";

// Escaped for HTML, and with no "{" left to make a placeholder of what is filled in later.
std::string escaped(std::string_view text) {
    std::string out = proxy::escape_html(text);
    std::string safe;
    for (char c : out) {
        if (c == '{') safe += "&#123;";
        else safe += c;
    }
    return safe;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::optional<std::string> hosting_name(const engine::Engine& engine) {
    {
        std::lock_guard hold(pair_of(engine)->lock);
        if (!pair_of(engine)->hosted) return std::nullopt;
    }
    return pair_display_name(engine::config_snapshot(engine));
}

std::string_view path_only(std::string_view target) { return target.substr(0, target.find('?')); }

} // namespace

std::string fill_pair_page(std::optional<std::string> host_name) {
    std::string name = host_name ? std::string(trim_unicode_space(*host_name)) : std::string();
    std::string page(pair_page_template);
    const std::string title = name.empty() ? "You're invited to pair" : name + " invited you to pair";
    // The style goes in first: it holds a font placeholder of its own.
    replace_all(page, "{{style}}", pair_page_style);
    replace_all(page, "{{font}}", font_path);
    replace_all(page, "{{script}}", script_path);
    replace_all(page, "{{title}}", escaped(title));
    replace_all(page, "{{host-attr}}", name.empty() ? "" : escaped(name));
    replace_all(page, "{{Host}}", name.empty() ? "The host" : escaped(name));
    replace_all(page, "{{host}}", name.empty() ? "the host" : escaped(name));
    return page;
}

asio::awaitable<bool> serve_browser_page(std::weak_ptr<engine::Engine> weak, proxy::ProxyRequest& request,
                                         proxy::AnswerSink& sink) {
    auto engine = weak.lock();
    if (!engine) co_return false;
    proxy::AnswerHead head;
    head.status = 200;
    std::string body;
    const auto path = path_only(request.head.target);
    if (path == font_path) {
        head.headers.set(http::field::content_type, "font/woff2");
        head.headers.set(http::field::cache_control, "public, max-age=31536000, immutable");
        head.headers.set("x-content-type-options", "nosniff");
        body = pair_page_font;
    } else if (path == script_path) {
        head.headers.set(http::field::content_type, "text/javascript; charset=utf-8");
        head.headers.set(http::field::cache_control, "no-store");
        head.headers.set("x-content-type-options", "nosniff");
        body = pair_page_script;
    } else {
        head.headers.set(http::field::content_type, "text/html; charset=utf-8");
        head.headers.set(http::field::cache_control, "no-store");
        head.headers.set("content-security-policy",
                         "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; font-src 'self'; "
                         "img-src data:; media-src 'self' blob: mediastream:; connect-src 'self' wss:; "
                         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        head.headers.set("x-content-type-options", "nosniff");
        head.headers.set("referrer-policy", "no-referrer");
        body = fill_pair_page(hosting_name(*engine));
    }
    co_await proxy::send_answer(sink, std::move(head), std::move(body));
    co_return true;
}

} // namespace wyvel::pair
