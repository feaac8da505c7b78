#include "app/invite_links.hpp"

#include "core/base/utf8.hpp"
#include "core/pair/invites.hpp"

namespace wyvel::app {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A form value: "+" is a blank, "%XX" a byte; a broken escape spoils the whole value.
std::optional<std::string> form_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    if (!is_utf8(out)) return std::nullopt;
    return out;
}

} // namespace

std::optional<std::string> parse_invite_deep_link(std::string_view link) {
    constexpr std::string_view prefix = "wyvel://pair/join";
    if (!link.starts_with(prefix)) return std::nullopt;
    link.remove_prefix(prefix.size());
    if (link.starts_with("?"))
        link.remove_prefix(1);
    else if (link.starts_with("/?"))
        link.remove_prefix(2);
    else
        return std::nullopt;
    while (true) {
        const auto amp = link.find('&');
        const std::string_view piece = link.substr(0, amp);
        if (piece.starts_with("invite=")) {
            auto value = form_value(piece.substr(7));
            if (!value) return std::nullopt;
            auto invite = pair::parse_invite_link(*value, pair::tunnel_domain());
            if (!invite) return std::nullopt;
            return pair::format_invite_link(*invite);
        }
        if (amp == std::string_view::npos) return std::nullopt;
        link.remove_prefix(amp + 1);
    }
}

std::vector<std::string> scheme_links(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const auto& arg : args)
        if (arg.starts_with("wyvel://")) out.push_back(arg);
    return out;
}

} // namespace wyvel::app
