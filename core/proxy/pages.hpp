#pragma once
// The proxy's own HTML pages: one template, one look (light and dark), one escaping rule.

#include "core/proxy/exchange.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace wyvel::proxy {

enum class Lamp { on, off, fail };

std::string escape_html(std::string_view text);
// `title` is escaped here; `body` is finished HTML.
std::string render_page(std::string_view title, Lamp lamp, std::string_view body);

// Names the address form with the port the HTTPS listener really has.
std::string default_page(std::uint16_t https_port);
std::string nothing_served_page(std::string_view host, std::string_view tld);
std::string stopped_page(std::string_view site);
std::string not_open_page(std::string_view address);
std::string sign_in_page(bool ok, std::string_view message);
std::string no_answer_page(std::string_view site, std::string_view detail);
std::string process_failed_page(std::string_view site, std::string_view detail);
std::string cannot_serve_page(std::string_view site, std::string_view folder);
std::string not_found_page(std::string_view path);
std::string link_used_page();

// A page's answer: the status, "text/html; charset=utf-8" and "no-store".
AnswerHead html_head(unsigned status);
asio::awaitable<Status> send_page(AnswerSink& sink, unsigned status, std::string page);

} // namespace wyvel::proxy
