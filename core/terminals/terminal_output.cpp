#include "core/terminals/terminal_output.hpp"

#include "core/base/utf8.hpp"

#include <charconv>

namespace wyvel::terminals {
namespace {

constexpr char bel = 0x07;
constexpr char esc = 0x1b;

// How far past a trim's cut a line feed is looked for.
std::size_t line_window(std::size_t cap) {
    if (cap <= 3) return 1;
    if (cap < 16384) return cap / 4;
    return 4096;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

// A later text replaces an earlier answer; a bare attention never replaces a text.
void combine(Attention& answer, Attention found) {
    if (!found) return;
    if (!found->empty() || !answer || answer->empty()) answer = std::move(found);
}

} // namespace

void append_capped(std::string& buffer, std::string_view bytes, std::size_t cap) {
    if (bytes.size() > cap) bytes = bytes.substr(bytes.size() - cap);
    buffer.append(bytes);
    if (buffer.size() <= cap) return;
    std::size_t cut = buffer.size() - cap;
    const std::string_view after = std::string_view(buffer).substr(cut, line_window(cap));
    if (auto lf = after.find('\n'); lf != std::string_view::npos) cut += lf + 1;
    buffer.erase(0, cut);
}

Attention parse_notification(OscScanner& scanner) {
    if (scanner.overflow) {
        scanner.buffer.clear();
        return std::nullopt;
    }
    const std::string text = utf8_lossy(scanner.buffer);
    scanner.buffer.clear();
    if (text.size() < 2) return std::nullopt;
    const std::string_view view(text);
    if (view.starts_with("9;")) {
        const std::string_view rest = view.substr(2);
        const auto digits_end = rest.find_first_not_of("0123456789");
        const std::string_view digits = rest.substr(0, digits_end);
        // Numbered sub-commands (progress reports and the like) are no notification.
        if (!digits.empty() && (digits_end == std::string_view::npos || rest[digits_end] == ';')) return std::nullopt;
        return trimmed(rest);
    }
    if (view.starts_with("777;notify;")) {
        const std::string_view rest = view.substr(11);
        const auto semi = rest.find(';');
        const std::string title = trimmed(rest.substr(0, semi));
        const std::string body = semi == std::string_view::npos ? std::string() : trimmed(rest.substr(semi + 1));
        if (!title.empty() && !body.empty()) return title + ": " + body;
        return title.empty() ? body : title;
    }
    return std::nullopt;
}

Attention scan_output(OscScanner& scanner, std::string_view chunk) {
    using S = OscScanner::State;
    Attention answer;
    auto start_osc = [&scanner] {
        scanner.buffer.clear();
        scanner.overflow = false;
        scanner.state = S::osc;
    };
    for (const char c : chunk) {
        switch (scanner.state) {
        case S::ground:
            if (c == bel) combine(answer, std::string());
            else if (c == esc) scanner.state = S::escape;
            break;
        case S::escape:
            if (c == ']') start_osc();
            else if (c == 'P' || c == 'X' || c == '^' || c == '_') scanner.state = S::ignored_string;
            else if (c == bel) {
                combine(answer, std::string());
                scanner.state = S::ground;
            } else if (c != esc) scanner.state = S::ground;
            break;
        case S::osc:
            if (c == bel) {
                combine(answer, parse_notification(scanner));
                scanner.state = S::ground;
            } else if (c == esc) {
                scanner.state = S::osc_escape;
            } else if (scanner.buffer.size() < OscScanner::max_osc) {
                scanner.buffer.push_back(c);
            } else {
                scanner.overflow = true;
            }
            break;
        case S::osc_escape:
            if (c == '\\') {
                combine(answer, parse_notification(scanner));
                scanner.state = S::ground;
            } else if (c == ']') {
                start_osc();
            } else {
                scanner.buffer.clear();
                scanner.state = S::ground;
            }
            break;
        case S::ignored_string:
            if (c == esc) scanner.state = S::ignored_escape;
            break;
        case S::ignored_escape:
            if (c == '\\') scanner.state = S::ground;
            else if (c != esc) scanner.state = S::ignored_string;
            break;
        }
    }
    return answer;
}

std::uint64_t terminal_order(std::string_view id) {
    if (id.size() <= 2 || !id.starts_with("t-")) return 0;
    std::string_view rest = id.substr(2);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (!all_digits(rest)) return 0;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc{} || end != rest.data() + rest.size()) return 0;
    return value;
}

} // namespace wyvel::terminals
