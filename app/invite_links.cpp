#include "app/invite_links.hpp"

#include "core/api/router.hpp"
#include "core/links/invites.hpp"

namespace wyvel::app {

namespace {

// A form value: "+" is a blank, "%XX" a byte; a broken escape or bad UTF-8 spoils the whole value.
std::optional<std::string> form_value(std::string_view text) {
    std::string spaced;
    for (char c : text) spaced += c == '+' ? std::string("%20") : std::string(1, c);
    return api::percent_decode(spaced);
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
            auto invite = links::parse_invite_link(*value, links::tunnel_domain());
            if (!invite) return std::nullopt;
            return links::format_invite_link(*invite);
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

std::optional<std::string> opened_link(const std::vector<std::string>& args) {
    constexpr std::string_view scheme = "wyvel:";
    if (args.size() != 1 || args[0].size() <= scheme.size()) return std::nullopt;
    std::string link = args[0];
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = link[i] >= 'A' && link[i] <= 'Z' ? char(link[i] - 'A' + 'a') : link[i];
        if (c != scheme[i]) return std::nullopt;
        link[i] = c;
    }
    return link;
}

} // namespace wyvel::app
