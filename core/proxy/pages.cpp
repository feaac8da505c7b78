#include "core/proxy/pages.hpp"

#include "core/base/text/site_address.hpp"

namespace wyvel::proxy {
namespace {

constexpr std::string_view style_sheet =
    ":root{color-scheme:light dark;--canvas:#f5f2ed;--band:#ebe6de;--ink:#1b2330;--body:#444b55;--muted:#5b626c;"
    "--signal:#f5a524;--signal-ring:#a86600;--signal-glow:rgba(245,165,36,.45);--fault:#b0252b;"
    "--fault-glow:rgba(176,37,43,.3)}\n"
    "@media (prefers-color-scheme:dark){:root{--canvas:#11161e;--band:#171e29;--ink:#f1f4f7;--body:#c3cad3;"
    "--muted:#8a96a6;--signal-ring:#f5a524;--signal-glow:rgba(245,165,36,.5);--fault:#ff6b70;"
    "--fault-glow:rgba(255,107,112,.45)}}\n"
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:var(--canvas);color:var(--body);"
    "font:15px/1.6 ui-sans-serif,system-ui,-apple-system,\"Segoe UI\",sans-serif;letter-spacing:-.006em}\n"
    "main{max-width:38rem;padding:2rem}"
    "h1{margin:0 0 .75rem;display:flex;gap:.7rem;align-items:baseline;font:600 2.1rem/1.1 ui-sans-serif,system-ui,"
    "-apple-system,\"Segoe UI\",sans-serif;letter-spacing:-.02em;color:var(--ink)}\n"
    ".lamp{width:.6rem;height:.6rem;border-radius:50%;flex:none;transform:translateY(-.2em)}"
    ".on{background:var(--signal);box-shadow:0 0 0 1px var(--signal-ring),0 0 10px 2px var(--signal-glow)}"
    ".off{box-shadow:inset 0 0 0 2px var(--muted)}"
    ".fail{background:var(--fault);box-shadow:0 0 0 1px var(--fault),0 0 10px 2px var(--fault-glow)}\n"
    "code,pre{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;color:var(--ink)}"
    "code{font-size:.9em}"
    "pre{background:var(--band);padding:1rem 1.15rem;border-radius:12px;white-space:pre-wrap;overflow-wrap:anywhere;"
    "font-size:.85rem}"
    "p{color:var(--body)}\n";

std::string_view lamp_word(Lamp lamp) {
    switch (lamp) {
    case Lamp::on: return "on";
    case Lamp::off: return "off";
    case Lamp::fail: return "fail";
    }
    return "off";
}

// The domain up to its first dot: the name a command takes.
std::string_view short_name(std::string_view domain) { return domain.substr(0, domain.find('.')); }

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out += part;
    return out;
}

} // namespace

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string render_page(std::string_view title, Lamp lamp, std::string_view body) {
    const std::string escaped = escape_html(title);
    return cat({"<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                "content=\"width=device-width,initial-scale=1\">\n<title>",
                escaped, " | Quenlo</title>\n<style>\n", style_sheet, "</style></head><body><main><h1><span class=\"lamp ",
                lamp_word(lamp), "\"></span>", escaped, "</h1>", body, "</main></body></html>"});
}

std::string default_page(std::uint16_t https_port) {
    return render_page("Quenlo is running", Lamp::on,
                       cat({"<p>Open one of your sites at <code>", escape_html(site_address("https", "name.test", https_port)),
                            "</code>, or open the Quenlo app to add one.</p>"}));
}

std::string nothing_served_page(std::string_view host, std::string_view tld) {
    std::string_view name = host.substr(0, host.find(':'));
    const std::string suffix = cat({".", tld});
    while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
    const std::string escaped = escape_html(name);
    return render_page(cat({"Nothing is served at ", host}), Lamp::off,
                       cat({"<p>Park a folder that contains <code>", escaped,
                            "</code>, or run this in the project's folder:</p><pre>wyvel link ", escaped, "</pre>"}));
}

std::string stopped_page(std::string_view site) {
    return render_page(cat({site, " is stopped"}), Lamp::off,
                       cat({"<p>Start it in Quenlo, or run:</p><pre>wyvel start ", escape_html(short_name(site)), "</pre>"}));
}

std::string not_open_page(std::string_view address) {
    return render_page("This shared site isn't open to you", Lamp::off,
                       cat({"<p>It only accepts visits from addresses its owner allowed. Yours is <code>",
                            escape_html(address), "</code>; send it to them if you should have access.</p>"}));
}

std::string sign_in_page(bool ok, std::string_view message) {
    return render_page(ok ? "Signed in" : "Not signed in", ok ? Lamp::on : Lamp::fail,
                       cat({"<p>", escape_html(message), "</p>"}));
}

std::string no_answer_page(std::string_view site, std::string_view detail) {
    return render_page(cat({site, " couldn't answer"}), Lamp::fail, cat({"<p>", escape_html(detail), "</p>"}));
}

std::string process_failed_page(std::string_view site, std::string_view detail) {
    return render_page(cat({site, " couldn't answer"}), Lamp::fail,
                       cat({"<p>The process serving this site failed. Its log is in Quenlo under Logs.</p><pre>",
                            escape_html(detail), "</pre>"}));
}

std::string cannot_serve_page(std::string_view site, std::string_view folder) {
    return render_page(cat({"Quenlo doesn't know how to serve ", site}), Lamp::off,
                       cat({"<p>Nothing in <code>", escape_html(folder),
                            "</code> looks like a PHP, Python, Node or static site. Add an <code>index.html</code>, or "
                            "tell Quenlo which command starts it:</p><pre>wyvel run ",
                            escape_html(short_name(site)), " \"npm run dev\"</pre>"}));
}

std::string not_found_page(std::string_view path) {
    return render_page("Not found", Lamp::off,
                       cat({"<p><code>", escape_html(path), "</code> doesn't exist in this site.</p>"}));
}

std::string link_used_page() {
    return render_page("This link has been used", Lamp::off,
                       "<p>Links to a site shared in a Rova call open once, within a minute. Open the site again "
                       "from your call bar for a new one.</p>");
}

AnswerHead html_head(unsigned status) {
    AnswerHead head;
    head.status = status;
    head.headers.set(http::field::content_type, "text/html; charset=utf-8");
    head.headers.set(http::field::cache_control, "no-store");
    return head;
}

asio::awaitable<Status> send_page(AnswerSink& sink, unsigned status, std::string page) {
    co_return co_await send_answer(sink, html_head(status), std::move(page));
}

} // namespace wyvel::proxy
