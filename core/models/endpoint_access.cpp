/*
 * Decides whether a request may reach the model, and words the refusals and errors a client sees.
 * The Host is checked first, then the signs of a browser, then the bearer token, so a request from
 * a web page is Forbidden even with the right key. Header names are compared without regard to
 * case.
 */
#include "core/models/endpoint_access.hpp"

#include "core/base/log.hpp"
#include "core/base/utf8.hpp"
#include "core/models/endpoint_key.hpp"

#include <boost/beast/core/string.hpp>
#include <fmt/format.h>

namespace wyvel::models {
using boost::beast::iequals;

Access endpoint_request_allowed(const HeaderView& headers, std::uint16_t port, std::string_view key) {
    // A missing Host leaves this empty, which matches neither address, so the request is refused.
    std::string_view host;
    for (const auto& [name, value] : headers) {
        if (iequals(name, "host")) {
            host = value;
            break;
        }
    }
    if (!iequals(host, fmt::format("127.0.0.1:{}", port)) && !iequals(host, fmt::format("localhost:{}", port)))
        return Forbidden{"Use http://127.0.0.1 or http://localhost with Quenlo's port."};
    // Browsers name the page that sends a request; Node's fetch (the official SDK) always sends
    // Sec-Fetch-Mode, so that header alone doesn't mark a browser.
    for (const auto& [name, value] : headers) {
        if (iequals(name, "origin") || iequals(name, "sec-fetch-site") || iequals(name, "sec-fetch-dest") ||
            iequals(name, "sec-fetch-user"))
            return Forbidden{"Web pages can't use Quenlo's model."};
    }
    for (const auto& [name, value] : headers) {
        if (!iequals(name, "authorization")) continue;
        std::string_view v = value;
        // "Bearer " is seven characters, so a size of eight or more leaves something for
        // substr(7). The first Authorization header decides; a later one isn't looked at.
        if (v.size() < 8 || !(v.starts_with("Bearer ") || v.starts_with("bearer "))) return BadKey{};
        if (!same_key(trim_unicode_space(v.substr(7)), key)) return BadKey{};
        return Allowed{};
    }
    return BadKey{};
}

nlohmann::json endpoint_error(std::string_view message, std::string_view type) {
    return {{"error", {{"message", message}, {"type", type}}}};
}

std::string endpoint_model_error_text(const std::string& text) {
    // Matching is by exact substring, so a message reworded where it is raised falls through to
    // the general sentence.
    for (std::string_view piece : {"isn't downloaded yet", "No model is chosen", "loading", "too long for the model",
                                   "took too long"}) {
        if (text.find(piece) != std::string::npos) return text;
    }
    log::warn("wyveld", "the model endpoint couldn't answer", {{"error", text}});
    return "Quenlo's model isn't available. Open Quenlo's Settings › Models.";
}

} // namespace wyvel::models
