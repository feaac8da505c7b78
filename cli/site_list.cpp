/*
 * Turns site views and the daemon's state into the text the commands show, with a JSON form for
 * the site list. The functions return strings and print nothing; the site table is measured in a
 * first pass over the domains and written in a second.
 */
#include "cli/site_list.hpp"

#include "cli/text_columns.hpp"

#include <algorithm>

namespace wyvel::cli {
namespace {

// Sharing is looked at first, so a failed site that is shared shows ◉ and not ✕. States other than
// running and failed get ○.
std::string_view status_mark(const sites::SiteView& site) {
    if (site.share) return "◉";
    if (site.state == "running") return "●";
    if (site.state == "failed") return "✕";
    return "○";
}

std::string_view state_word(services::ServiceState state) {
    switch (state) {
    case services::ServiceState::running: return "Running";
    case services::ServiceState::starting: return "Starting";
    case services::ServiceState::stopped: return "Stopped";
    case services::ServiceState::failed: return "Failed";
    }
    // Reached for a value outside the enum; the switch has no default, so a compiler can warn when
    // a new state isn't handled.
    return "Stopped";
}

} // namespace

std::string site_list_text(const std::vector<sites::SiteView>& sites) {
    if (sites.empty()) return "No sites yet. Run `wyvel park` in your projects folder, or `wyvel link` in a project.\n";
    std::size_t width = 0;
    for (const auto& site : sites) width = std::max(width, code_points(site.domain));
    std::string out;
    for (const auto& site : sites) {
        // A site without a runtime still fills its 12 columns, which keeps the scheme aligned.
        std::string runtime = site.runtime ? site.runtime->name + " " + site.runtime->version : std::string();
        out += status_mark(site);
        out += ' ';
        out += padded(site.domain, width);
        out += "  ";
        out += padded(site.framework, 10);
        out += ' ';
        out += padded(std::move(runtime), 12);
        out += ' ';
        out += site.secure ? "https" : "http";
        if (site.share && site.share->url) out += "  → " + *site.share->url;
        out += '\n';
    }
    return out;
}

std::string site_list_json(const std::vector<sites::SiteView>& sites) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& site : sites) list.push_back(sites::site_view_json(site));
    // Invalid UTF-8 is written as the replacement character; by default `dump` would throw on it.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string status_text(const WyvelState& state) {
    std::string out;
    for (const auto& service : state.core) {
        // 13 columns and a space put the state at column 15, where the values of the two fixed
        // lines below begin too.
        out += padded(service.label, 13) + ' ' + padded(std::string(state_word(service.state)), 9) + ' ' +
               service.detail + '\n';
    }
    out += "PHP default   " + state.php_default + '\n';
    out += "Sites         " + std::to_string(state.sites.size()) + '\n';
    return out;
}

} // namespace wyvel::cli
