#include "core/proxy/monitoring/browser_monitor.hpp"

#include "core/base/text/version.hpp"
#include "core/proxy/monitoring/request_identity.hpp"

#include <cctype>
#include <vector>

namespace wyvel::proxy {
namespace {

bool html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && html_space(text[at])) ++at;
        auto start = at;
        while (at < text.size() && !html_space(text[at])) ++at;
        if (at > start) out.push_back(text.substr(start, at - start));
    }
    return out;
}

// The first value of `name` lower-cased, empty when missing or not visible ASCII.
std::string readable_lower(const http::fields& headers, std::string_view name) {
    auto found = headers.find(name);
    if (found == headers.end() || !is_visible_ascii(found->value())) return {};
    return ascii_lower(found->value());
}

std::optional<std::string> first(const http::fields& headers, std::string_view name) {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return std::string(found->value());
}

bool policy_allows_own_scripts(std::string_view policy) {
    std::optional<std::string> directive;
    for (std::string_view name : {"script-src-elem", "script-src", "default-src"}) {
        directive = csp_directive(policy, name);
        if (directive) break;
    }
    if (!directive) return true;
    auto parts = words(*directive);
    if (parts.size() < 2) return false;
    bool self = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "'strict-dynamic'") return false;
        if (parts[i] == "'self'") self = true;
    }
    return self;
}

} // namespace

RequestFacts monitor_facts(const http::fields& headers) {
    return RequestFacts{first(headers, "sec-fetch-dest"), first(headers, "accept")};
}

bool is_html_navigation(const RequestFacts& facts) {
    auto readable = [](const std::optional<std::string>& value) {
        return value && is_visible_ascii(*value) ? ascii_lower(*value) : std::string();
    };
    if (facts.fetch_dest) {
        auto dest = readable(facts.fetch_dest);
        return dest == "document" || dest == "iframe";
    }
    return readable(facts.accept).find("text/html") != std::string::npos;
}

std::optional<std::string> csp_directive(std::string_view policy, std::string_view name) {
    std::optional<std::string> out;
    std::size_t at = 0;
    while (at <= policy.size()) {
        auto end = policy.find(';', at);
        if (end == std::string_view::npos) end = policy.size();
        auto part = trim_white(policy.substr(at, end - at));
        auto parts = words(part);
        if (!parts.empty() && parts.front() == name) return std::string(part);
        at = end + 1;
    }
    return out;
}

bool injection_allowed(const RequestFacts& facts, const http::fields& answer) {
    if (!is_html_navigation(facts)) return false;
    if (!readable_lower(answer, "content-type").starts_with("text/html")) return false;
    if (auto encoding = answer.find(http::field::content_encoding); encoding != answer.end()) {
        auto value = ascii_lower(encoding->value());
        if (!value.empty() && value != "identity") return false;
    }
    return policy_allows_own_scripts(readable_lower(answer, "content-security-policy"));
}

std::string monitor_script_tag(std::uint64_t request_id) {
    return "<script src=\"" + std::string(monitor_script_path) + "?v=" + std::string(version()) +
           "\" data-wyvel-page=\"" + std::to_string(request_id) + "\"></script>";
}

void InjectionScanner::step(char c) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = offset_++;
    switch (state_) {
    case State::head_attributes:
        if (c == '>') after_head_ = at + 1;
        return;
    case State::open: {
        const std::string_view name = head_ ? "head" : "body";
        if (matched_ == 0 && (lower == 'h' || lower == 'b')) {
            head_ = lower == 'h';
            matched_ = 1;
            return;
        }
        if (matched_ > 0 && matched_ < name.size() && lower == name[matched_]) {
            ++matched_;
            return;
        }
        if (matched_ == name.size()) {
            if (head_ && c == '>') {
                after_head_ = at + 1;
                return;
            }
            if (head_ && html_space(c)) {
                state_ = State::head_attributes;
                return;
            }
            if (!head_ && (c == '>' || html_space(c))) {
                if (!before_body_) before_body_ = tag_start_;
                state_ = State::text;
                return;
            }
        }
        state_ = State::text;
        break;  // the byte may open another tag
    }
    case State::text:
        break;
    }
    if (c == '<') {
        state_ = State::open;
        matched_ = 0;
        tag_start_ = at;
    }
}

std::optional<std::size_t> InjectionScanner::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size() && !after_head_; ++i) step(bytes[i]);
    if (after_head_) return after_head_;
    // A head tag still open at the piece's end may yet come before the body's point.
    const bool head_pending = state_ == State::head_attributes || (state_ == State::open && head_ && matched_ == 4);
    if (before_body_ && !head_pending) return before_body_;
    return std::nullopt;
}

std::optional<std::size_t> html_injection_point(std::string_view bytes) { return InjectionScanner{}.feed(bytes); }

MonitorInjection::MonitorInjection(AnswerSink& next, RequestFacts facts, std::string tag)
    : SinkFilter(next), facts_(std::move(facts)), tag_(std::move(tag)) {}

asio::awaitable<Status> MonitorInjection::head(AnswerHead head) {
    looking_ = injection_allowed(facts_, head.headers);
    if (looking_) head.headers.erase(http::field::content_length);
    co_return co_await SinkFilter::head(std::move(head));
}

asio::awaitable<Status> MonitorInjection::write(std::string_view piece) {
    if (!looking_) co_return co_await SinkFilter::write(piece);
    held_.append(piece);
    if (auto point = scanner_.feed(piece)) {
        looking_ = false;
        held_.insert(*point, tag_);
    } else if (held_.size() > injection_search_limit) {
        looking_ = false;
    } else {
        co_return Status{};
    }
    auto out = std::move(held_);
    held_.clear();
    co_return co_await SinkFilter::write(out);
}

asio::awaitable<Status> MonitorInjection::end() {
    if (!held_.empty()) {
        auto out = std::move(held_);
        held_.clear();
        if (auto written = co_await SinkFilter::write(out); !written) co_return written;
    }
    co_return co_await SinkFilter::end();
}

asio::awaitable<Status> send_monitor_script(AnswerSink& sink) {
    AnswerHead head;
    head.headers.set(http::field::content_type, "text/javascript; charset=utf-8");
    head.headers.set(http::field::cache_control, "public, max-age=86400");
    head.headers.set("x-content-type-options", "nosniff");
    co_return co_await send_answer(sink, std::move(head), std::string(monitor_script_text()));
}

bool is_same_origin_report(const http::fields& headers, std::string_view host) {
    auto type = headers.find(http::field::content_type);
    if (type == headers.end() || !is_visible_ascii(type->value())) return false;
    auto content_type = ascii_lower(trim_white(type->value()));
    if (content_type.size() < 16 || !content_type.starts_with("application/json")) return false;
    if (auto site = headers.find("sec-fetch-site"); site != headers.end()) {
        if (site->value().empty()) return false;
        if (is_visible_ascii(site->value())) return ascii_lower(site->value()) == "same-origin";
    }
    auto origin = headers.find("origin");
    if (origin == headers.end() || origin->value().empty() || !is_visible_ascii(origin->value())) return false;
    std::string_view value = origin->value();
    for (std::string_view scheme : {"https://", "http://"}) {
        if (value.starts_with(scheme)) return ascii_lower(value.substr(scheme.size())) == ascii_lower(host);
    }
    return false;
}

} // namespace wyvel::proxy
