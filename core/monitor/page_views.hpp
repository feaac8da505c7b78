#pragma once
// The browser monitor's page-view reports, which the proxy takes at the page's own origin: each
// becomes a batch of the site the proxy named, under the monitor's own token.

#include <memory>
#include <string>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::monitor {

struct MonitorState;

// Reads one report and ingests it; what doesn't read is logged at debug level and dropped.
void read_page_view_report(const std::weak_ptr<engine::Engine>& engine, const std::string& site, const std::string& body);
void read_page_view_report(MonitorState& state, const std::string& site, const std::string& body);

// Installs the hook the proxy calls for each report.
void install_page_view_hook(const std::shared_ptr<engine::Engine>& engine);

} // namespace wyvel::monitor
