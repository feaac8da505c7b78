#pragma once
// Making the `sites` items of the state record, and the project record inside them, from the site
// table and what the engine knows of each site.

#include "core/api/records/site_records.hpp"
#include "core/codec/record_options.hpp"
#include "core/sites/site.hpp"
#include "core/api/records/process_records.hpp"

#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::sites {

struct FolderFacts;

// A summary of a site's runtimes, for its overview.
struct ProjectInfo {
    std::optional<std::string> framework;
    std::optional<std::string> framework_version;
    std::optional<std::string> php;
    std::optional<std::string> php_source;
    std::optional<std::string> served_by;
    std::optional<std::string> node;
    std::optional<std::string> node_source;
    std::optional<std::string> composer;
    std::optional<std::int64_t> cert_renews_ms;
    bool xdebug = false;
};

// What a view asks of the engine rather than the site. A lookup left empty finds nothing; each is
// asked only when the site's kind needs it.
struct ViewLookups {
    std::function<std::string()> php_version;                      // the PHP line the site runs
    std::function<std::optional<std::string>()> node_version;      // the site's Node line
    std::function<std::optional<std::string>()> ruby_version;
    std::function<std::optional<std::string>()> go_version;
    std::function<std::optional<RuntimeRef>()> extra_runtime;      // FrankenPHP, Deno or Bun with its version
    std::optional<std::string> python_default;                     // the configured default Python
    std::function<supervisor::ProcessStatus(const std::string& key)> status;
    std::function<std::vector<std::string>(const std::string& key)> recent_log;
    std::function<std::vector<supervisor::ProcessView>()> processes;
    // False only when the last check found nothing answering on the port.
    std::function<bool(std::uint16_t port)> port_answers;
    // For a PHP site that may show breakpoints: the count found in its folder.
    std::function<std::optional<std::uint32_t>(const std::string& php_version)> breakpoints;
    std::function<std::optional<ShareView>()> share;
    // What the folder's files say, when kept between views; read from the folder otherwise.
    std::function<std::shared_ptr<const FolderFacts>()> folder_facts;
};

// The supervisor key whose status and output stand for the site: its PHP server or its own
// server; none for sites served without a process of their own.
std::optional<std::string> log_source(const Site& site, const std::string& php_version);

// What serves the site, as one word or line: "php-cgi", "granian", its command, ...
std::string site_server_label(const Site& site);

// The site as clients show it. Never fails; blocks (reads package.json, composer.json,
// .python-version and what the suggestions look at).
SiteView site_view_of(const Site& site, const ViewLookups& lookups);

// The project record's parts the site's project alone decides; services by their names.
ProjectView project_view_of(const SiteProject& project);
ProjectDifference project_difference_of(const project::ProjectOverride& difference);

nlohmann::ordered_json project_info_json(const ProjectInfo& info);

} // namespace wyvel::sites
