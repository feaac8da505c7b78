#include "core/pair/browser_page.hpp"

#include "core/base/utf8.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/operations.hpp"
#include "core/pair/pair_state.hpp"
#include "core/proxy/pages.hpp"

#include <boost/beast/http/field.hpp>

namespace wyvel::pair {

namespace {

namespace http = boost::beast::http;

constexpr std::string_view page_template = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{title}}</title>
<style>body{font-family:system-ui,sans-serif;margin:0;display:grid;place-items:center;min-height:100vh;background:#f6f6f4;color:#1b1b19}
main{max-width:28rem;padding:2rem}button,a.button{font:inherit;padding:.6rem 1rem;border-radius:.5rem;border:1px solid #1b1b19;background:#1b1b19;color:#fff;text-decoration:none;display:inline-block;margin:.25rem 0}
a.button{background:#fff;color:#1b1b19}input{font:inherit;padding:.5rem;border:1px solid #999;border-radius:.5rem;width:100%;box-sizing:border-box;margin:.5rem 0}
#status{margin-top:1rem}ul{padding-left:1.2rem}</style></head>
<body><main data-host="{{host-attr}}">
<h1>{{Host}} invited you to pair</h1>
<div id="start"><a class="button" id="open">Open in Quenlo</a>
<label>Your name<input id="name" maxlength="40" autocomplete="name"></label>
<button id="join">Join in this browser</button></div>
<p id="status" role="status"></p>
<div id="call" hidden><h2>In this call</h2><ul id="people"></ul></div>
</main><script src="/.wyvel/pair.js"></script></body></html>
)html";

constexpr std::string_view script = R"js(
"use strict";
const main = document.querySelector("main");
const host = main.dataset.host || "the host";
const status = document.getElementById("status");
const code = location.hash.slice(1);
const show = (text) => { status.textContent = text; };
const ended = {
  turnedAway: host + " didn't let you in.",
  full: "Four people are already in it. Ask to join again when someone leaves.",
  inviteEnded: "This invite doesn't work any more. Ask them whether they meant to invite you, or for a new invite.",
  bye: "Their screen and voice stopped. To pair again, ask them for a new invite.",
};
if (!/^[0-9a-fA-F]{32}$/.test(code)) {
  document.getElementById("start").hidden = true;
  show("This link is missing its invite");
} else {
  document.getElementById("open").href = "wyvel://pair/join?invite=" + encodeURIComponent(location.href);
}
let people = new Map();
function drawPeople() {
  const list = document.getElementById("people");
  list.replaceChildren(...[...people.values()].map((name) => {
    const item = document.createElement("li");
    item.textContent = name;
    return item;
  }));
}
document.getElementById("join").addEventListener("click", () => {
  const name = document.getElementById("name").value.trim() || "Guest";
  document.getElementById("start").hidden = true;
  const socket = new WebSocket("wss://" + location.host + "/");
  let finished = false;
  socket.onopen = () => socket.send(JSON.stringify({t: "hello", token: code, name: name, browser: true}));
  socket.onmessage = (event) => {
    let message;
    try { message = JSON.parse(event.data); } catch { return; }
    switch (message.t) {
      case "waiting": show("Waiting for " + host + " to let you in"); break;
      case "admitted":
        people = new Map(message.peers.map(([id, who]) => [id, who]));
        people.set(message.you, name + " (you, in this browser)");
        document.getElementById("call").hidden = false;
        show("Pairing with " + host);
        drawPeople();
        break;
      case "joined": people.set(message.peer, message.name); drawPeople(); break;
      case "left": people.delete(message.peer); drawPeople(); break;
      case "ping": socket.send(JSON.stringify({t: "pong"})); break;
      default:
        if (ended[message.t]) { finished = true; show(ended[message.t]); }
    }
  };
  socket.onclose = () => {
    document.getElementById("call").hidden = true;
    if (!finished) show("Disconnected");
  };
});
)js";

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
        std::lock_guard hold(engine.pair->lock);
        if (!engine.pair->hosted) return std::nullopt;
    }
    return pair_display_name(engine::config_snapshot(engine));
}

std::string_view path_only(std::string_view target) { return target.substr(0, target.find('?')); }

} // namespace

std::string fill_pair_page(std::optional<std::string> host_name) {
    std::string name = host_name ? std::string(trim_unicode_space(*host_name)) : std::string();
    std::string page(page_template);
    const std::string title = name.empty() ? "You're invited to pair" : name + " invited you to pair";
    replace_all(page, "{{title}}", escaped(title));
    replace_all(page, "{{Host}}", name.empty() ? "The host" : escaped(name));
    replace_all(page, "{{host-attr}}", name.empty() ? "" : escaped(name));
    return page;
}

asio::awaitable<bool> serve_browser_page(std::weak_ptr<engine::Engine> weak, proxy::ProxyRequest& request,
                                         proxy::AnswerSink& sink) {
    auto engine = weak.lock();
    if (!engine) co_return false;
    proxy::AnswerHead head;
    head.status = 200;
    std::string body;
    if (path_only(request.head.target) == "/.wyvel/pair.js") {
        head.headers.set(http::field::content_type, "text/javascript; charset=utf-8");
        body = script;
    } else {
        head.headers.set(http::field::content_type, "text/html; charset=utf-8");
        head.headers.set("content-security-policy",
                         "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; font-src 'self'; "
                         "img-src data:; media-src 'self' blob: mediastream:; connect-src 'self' wss:; "
                         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        body = fill_pair_page(hosting_name(*engine));
    }
    head.headers.set(http::field::cache_control, "no-store");
    head.headers.set("x-content-type-options", "nosniff");
    co_await proxy::send_answer(sink, std::move(head), std::move(body));
    co_return true;
}

} // namespace wyvel::pair
