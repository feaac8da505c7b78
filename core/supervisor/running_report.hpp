#pragma once
// The list of everything the daemon runs right now, as the app's running panel shows it.

#include "core/config/process_def.hpp"
#include "core/supervisor/supervisor.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::supervisor {

// What the report needs to know about one site, in site-table order.
struct ReportSite {
    std::string name;
    std::string domain;
    std::optional<std::string> php_version; // set for a PHP site
    std::string runtime_label;              // the server label of a site with its own server
    std::vector<ProcessDef> processes;
    std::optional<std::string> share_url; // the public address of its share, once known
};
struct ReportService {
    std::string id;
    std::string display_name;
    std::uint16_t port = 0;
};
struct ReportWebhook {
    std::string id;
    std::string name; // empty: unnamed
    std::optional<std::string> live_url;
};

struct RunningContext {
    std::vector<ReportSite> sites;
    std::vector<ReportService> services;
    std::vector<ReportWebhook> webhooks;
    std::optional<std::string> named_tunnel_zone; // set when a named tunnel is configured
    std::size_t named_shares = 0;
    std::map<std::string, std::uint16_t> site_ports; // ports of the sites' own servers
    std::map<std::uint32_t, std::uint64_t> memory;   // bytes by process id
};

struct RunningItem {
    std::string id;
    std::string group;
    std::string name;
    std::string detail;
    std::string state;
    std::optional<std::uint64_t> memory;
    std::uint64_t uptime_secs = 0;
    std::string stop_label;
};

// A public address as the list shows it: without every leading "https://".
std::string strip_https_prefix(std::string_view url);

std::optional<RunningItem> running_item(const RunningContext& context, const Supervisor::LiveProcess& entry);
std::vector<RunningItem> running_items(const RunningContext& context, const std::vector<Supervisor::LiveProcess>& entries);
nlohmann::ordered_json to_json(const RunningItem& item);

} // namespace wyvel::supervisor
