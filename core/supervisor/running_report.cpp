/*
 * Turns the supervisor's live processes into the rows of the running panel. The key of each
 * process carries its kind before the first colon, and the rest is looked up in a RunningContext
 * to find a readable name and detail. A key that matches nothing in the context gives no row.
 * State, uptime and memory are then filled in the same way for every kind, and to_json writes the
 * finished row.
 */
#include "core/supervisor/running_report.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace wyvel::supervisor {
namespace {

constexpr std::string_view connecting_text = "Connecting to Cloudflare";

// The result points into context.sites, so it is valid only while the context lives and that
// vector is unchanged.
const ReportSite* find_site(const RunningContext& context, std::string_view name) {
    for (const auto& site : context.sites) {
        if (site.name == name) return &site;
    }
    return nullptr;
}

// Up to three domains are listed in full. Beyond that two are named and the rest counted: five
// sites give "s0.test, s1.test and 3 more", since 5 - 2 = 3.
std::string php_sites_text(const RunningContext& context, std::string_view version) {
    std::vector<std::string_view> domains;
    for (const auto& site : context.sites) {
        if (site.php_version && *site.php_version == version) domains.push_back(site.domain);
    }
    if (domains.empty()) return "No sites use it now";
    if (domains.size() <= 3) return fmt::format("{}", fmt::join(domains, ", "));
    return fmt::format("{}, {} and {} more", domains[0], domains[1], domains.size() - 2);
}

} // namespace

std::string strip_https_prefix(std::string_view url) {
    while (url.starts_with("https://")) url.remove_prefix(8);
    return std::string(url);
}

std::optional<RunningItem> running_item(const RunningContext& context, const Supervisor::LiveProcess& entry) {
    const std::string& key = entry.key;
    // The split is at the first colon, so "proc:shop:queue" becomes "proc" and "shop:queue". Both
    // parts are views into entry.key and must not outlive it.
    auto colon = key.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string_view kind = std::string_view(key).substr(0, colon);
    std::string_view rest = std::string_view(key).substr(colon + 1);
    RunningItem item;
    item.id = key;
    item.stop_label = "Stop";
    if (kind == "php") {
        // A PHP key containing '#' gets no row of its own.
        if (key.find('#') != std::string::npos) return std::nullopt;
        item.group = "sites";
        auto version = rest;
        if (rest.ends_with(":debug")) {
            // Six is the length of ":debug": "8.3:debug" has nine characters and keeps three. The
            // bare version is needed to match the sites' php_version.
            version = rest.substr(0, rest.size() - 6);
            item.name = fmt::format("PHP {} with Xdebug", version);
        } else {
            item.name = fmt::format("PHP {}", rest);
        }
        item.detail = php_sites_text(context, version);
    } else if (kind == "site") {
        auto* site = find_site(context, rest);
        if (!site) return std::nullopt;
        item.group = "sites";
        item.name = site->domain;
        item.detail = site->runtime_label;
        // With no known port the detail stays the plain runtime label set above.
        if (auto it = context.site_ports.find(std::string(rest)); it != context.site_ports.end())
            item.detail = fmt::format("{} on :{}", site->runtime_label, it->second);
    } else if (kind == "proc") {
        // The site name ends at the next colon, and everything after it is the process id, further
        // colons included.
        auto sep = rest.find(':');
        if (sep == std::string_view::npos) return std::nullopt;
        auto* site = find_site(context, rest.substr(0, sep));
        if (!site) return std::nullopt;
        auto id = rest.substr(sep + 1);
        auto def = std::find_if(site->processes.begin(), site->processes.end(), [&](auto& d) { return d.id == id; });
        if (def == site->processes.end()) return std::nullopt;
        item.group = "processes";
        item.name = def->name;
        item.detail = site->domain;
    } else if (kind == "share" && rest == "named") {
        // This branch has to come before the general share branch, which would otherwise look for
        // a site called "named".
        if (!context.named_tunnel_zone) return std::nullopt;
        item.group = "sharing";
        item.name = fmt::format("Tunnel to {}", *context.named_tunnel_zone);
        // Only a count of 1 takes the singular, so zero reads "0 sites shared".
        item.detail = fmt::format("{} {} shared", context.named_shares, context.named_shares == 1 ? "site" : "sites");
        item.stop_label = "Stop sharing";
    } else if (kind == "share") {
        auto* site = find_site(context, rest);
        if (!site) return std::nullopt;
        item.group = "sharing";
        item.name = site->domain;
        // Until the public address is known, the row shows the connecting text instead.
        item.detail = site->share_url ? strip_https_prefix(*site->share_url) : std::string(connecting_text);
        item.stop_label = "Stop sharing";
    } else if (kind == "webhook") {
        auto hook = std::find_if(context.webhooks.begin(), context.webhooks.end(), [&](auto& w) { return w.id == rest; });
        if (hook == context.webhooks.end()) return std::nullopt;
        item.group = "sharing";
        item.name = fmt::format("Webhook {}", hook->name.empty() ? "Unnamed webhook" : hook->name);
        item.detail = hook->live_url ? strip_https_prefix(*hook->live_url) : std::string(connecting_text);
    } else if (kind == "service") {
        auto service = std::find_if(context.services.begin(), context.services.end(), [&](auto& s) { return s.id == rest; });
        if (service == context.services.end()) return std::nullopt;
        item.group = "services";
        item.name = service->display_name;
        item.detail = fmt::format("127.0.0.1:{}", service->port);
        item.stop_label = "Turn off";
    } else {
        return std::nullopt;
    }
    // This runs after the kind branches on purpose: a pending restart replaces the detail they
    // chose with the reason and the delay.
    switch (entry.status.kind) {
    case ProcessStatus::Kind::starting: item.state = "starting"; break;
    case ProcessStatus::Kind::restarting:
        item.state = "restarting";
        item.detail = fmt::format("Exited, restarting in {} s: {}", entry.status.delay_s, entry.status.message);
        break;
    // Any other status counts as running. Entries from list_processes can only be running here, as
    // it passes on no ended ones.
    default: item.state = "running"; break;
    }
    // Whole seconds, rounded down. A negative value is raised to 0 before the cast, which would
    // otherwise wrap it to a huge number.
    item.uptime_secs = static_cast<std::uint64_t>(
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(entry.elapsed).count(), 0));
    // Memory stays absent when the process has no id or the context holds no figure for it.
    if (entry.pid) {
        if (auto it = context.memory.find(*entry.pid); it != context.memory.end()) item.memory = it->second;
    }
    return item;
}

std::vector<RunningItem> running_items(const RunningContext& context, const std::vector<Supervisor::LiveProcess>& entries) {
    std::vector<RunningItem> out;
    // Rows keep the order of the entries, and those without a row are skipped without leaving a
    // gap.
    for (const auto& entry : entries) {
        if (auto item = running_item(context, entry)) out.push_back(std::move(*item));
    }
    return out;
}

nlohmann::ordered_json to_json(const RunningItem& item) {
    // ordered_json keeps members in the order they are added, so moving these lines changes the
    // text.
    nlohmann::ordered_json j;
    j["id"] = item.id;
    j["group"] = item.group;
    j["name"] = item.name;
    j["detail"] = item.detail;
    j["state"] = item.state;
    if (item.memory) j["memory"] = *item.memory;
    j["uptimeSecs"] = item.uptime_secs;
    j["stopLabel"] = item.stop_label;
    return j;
}

} // namespace wyvel::supervisor
