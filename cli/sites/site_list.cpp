#include "cli/sites/site_list.hpp"

#include "cli/link/state_record.hpp"
#include "cli/text/text_columns.hpp"
#include "core/base/quoting.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::cli {
namespace {

std::string_view status_mark(const sites::SiteView& site) {
    if (site.share) return "◉";
    if (site.state == supervisor::ProcessState::running) return "●";
    if (site.state == supervisor::ProcessState::failed) return "✕";
    return "○";
}

std::string_view state_word(services::ServiceState state) {
    switch (state) {
    case services::ServiceState::running: return "Running";
    case services::ServiceState::starting: return "Starting";
    case services::ServiceState::stopped: return "Stopped";
    case services::ServiceState::failed: return "Failed";
    }
    return "Stopped";
}

} // namespace

std::string site_list_text(const std::vector<sites::SiteView>& sites) {
    if (sites.empty()) return "No sites yet. Run `wyvel park` in your projects folder, or `wyvel link` in a project.\n";
    std::size_t width = 0;
    for (const auto& site : sites) width = std::max(width, code_points(site.domain));
    std::string out;
    for (const auto& site : sites) {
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
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

std::string setup_text(const api::SetupView& setup, const std::filesystem::path& socket, const std::string& command) {
    std::string out = "\nSet-up is needed:\n";
    if (setup.ports_fallback) {
        // The daemon is built beside the client; elsewhere the user knows where it is.
        const auto beside = std::filesystem::path(command).parent_path() / "wyveld";
        std::error_code ec;
        const std::string daemon = std::filesystem::is_regular_file(beside, ec) ? beside.string() : "wyveld";
        out += fmt::format(
            "- The proxy couldn't bind its ports, so it listens on {} and {} and every address names them. To "
            "use 80 and 443, run `sudo setcap cap_net_bind_service=+ep {}` and start wyveld again.\n",
            setup.http_port, setup.https_port, daemon);
    }
    if (!setup.dns_rule) {
        const std::string server = setup.dns_port == 53 ? "127.0.0.1" : fmt::format("127.0.0.1:{}", setup.dns_port);
        out += fmt::format(
            "- Names under .{0} don't reach Quenlo's DNS server yet. Write these lines to "
            "/etc/systemd/resolved.conf.d/quenlo.conf, then run `sudo systemctl restart systemd-resolved`:\n"
            "    # Quenlo\n    [Resolve]\n    DNS={1}\n    Domains=~{0}\n",
            setup.tld, server);
    }
    if (!setup.ca_trusted) {
        out += fmt::format(
            "- Browsers don't trust Quenlo's certificates yet. Save the authority with `wyvel ca > quenlo-ca.crt`, "
            "trust it with `sudo cp quenlo-ca.crt /usr/local/share/ca-certificates/ && sudo update-ca-certificates` "
            "and, for Chrome, `certutil -d sql:$HOME/.pki/nssdb -A -t C,, -n Quenlo -i quenlo-ca.crt` (Firefox imports it "
            "under Settings, Certificates). "
            "Then tell Quenlo: `curl --unix-socket {} -H 'content-type: application/json' -d '{{\"enabled\":true}}' "
            "http://wyveld/v1/setup/trust`\n",
            socket.empty() ? std::string("<socket>") : shell_quote(socket.string()));
    }
    out += "The README's \"On Linux\" section tells more.\n";
    return out;
}

} // namespace

std::string status_text(const WyvelState& state, const std::filesystem::path& socket) {
    std::string out;
    for (const auto& service : state.core) {
        out += padded(service.label, 13) + ' ' + padded(std::string(state_word(service.state)), 9) + ' ' +
               service.detail + '\n';
    }
    out += "PHP default   " + state.php_default + '\n';
    out += "Sites         " + std::to_string(state.sites.size()) + '\n';
    if (state.setup_needed && state.setup) out += setup_text(*state.setup, socket, state.wyvel_command);
    return out;
}

} // namespace wyvel::cli
