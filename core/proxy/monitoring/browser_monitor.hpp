#pragma once
// The browser side of the request monitor: which answers get the monitor's script tag, the tag
// itself, its insertion into HTML as the page streams past, the script's own answer and the
// same-origin test of its reports.

#include "core/proxy/exchange.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wyvel::proxy {

inline constexpr std::string_view monitor_script_path = "/.well-known/wyvel/monitor.js";
inline constexpr std::string_view monitor_report_path = "/.well-known/wyvel/monitor";
// Beyond this many bytes without a head or body tag the page goes out untouched.
inline constexpr std::size_t injection_search_limit = 65536;

// The request headers the tests below look at: the first of each.
struct RequestFacts {
    std::optional<std::string> fetch_dest;  // "sec-fetch-dest"
    std::optional<std::string> accept;
};
RequestFacts monitor_facts(const http::fields& headers);

bool is_html_navigation(const RequestFacts& facts);
bool injection_allowed(const RequestFacts& facts, const http::fields& answer);
std::optional<std::string> csp_directive(std::string_view policy, std::string_view name);

std::string monitor_script_tag(std::uint64_t request_id);
// Finds where the tag goes as the page arrives in pieces, looking at each byte once: after the
// head tag, else before the body tag. A head tag in the same piece as the body tag wins.
class InjectionScanner {
public:
    // The point in the page so far, once known; `bytes` continue what was fed before.
    std::optional<std::size_t> feed(std::string_view bytes);
    std::size_t scanned() const { return offset_; }

private:
    enum class State { text, open, head_attributes };
    void step(char c);
    State state_ = State::text;
    bool head_ = false;          // which name the open tag is matching
    std::size_t matched_ = 0;    // letters of it matched after the '<'
    std::size_t tag_start_ = 0;
    std::size_t offset_ = 0;
    std::optional<std::size_t> after_head_;
    std::optional<std::size_t> before_body_;
};

// Where in the page's first bytes the tag goes.
std::optional<std::size_t> html_injection_point(std::string_view bytes);

// Puts the tag into the answer on its way to `next`, when `injection_allowed` passes for the
// answer's head; other answers pass untouched. Holds back at most the search limit plus a piece.
class MonitorInjection final : public SinkFilter {
public:
    MonitorInjection(AnswerSink& next, RequestFacts facts, std::string tag);

    asio::awaitable<Status> head(AnswerHead head) override;
    asio::awaitable<Status> write(std::string_view piece) override;
    asio::awaitable<Status> end() override;

private:
    RequestFacts facts_;
    std::string tag_;
    std::string held_;
    InjectionScanner scanner_;
    bool looking_ = false;
};

std::string_view monitor_script_text();
asio::awaitable<Status> send_monitor_script(AnswerSink& sink);

bool is_same_origin_report(const http::fields& headers, std::string_view host);

} // namespace wyvel::proxy
