#pragma once
// What end-to-end tests read of the request monitor and of the site processes whose agents report
// to it: the token, the executions as they land, a process's environment, and a visit to a site.

#include "tests/support/test_daemon.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace wyvel::e2e {

// The monitor token as the PHP agent reads it, once the collector listens.
std::string monitor_token(TestDaemon& d);

// The detail of an execution of one source, once one named `name` is listed (an agent's request
// is named by its route once the route is known); null after 30 s.
nlohmann::json wait_for_execution(TestDaemon& d, const std::string& source, const std::string& name);

// The first event of `kind` in an execution's detail, wherever the detail keeps its events.
nlohmann::json first_event(const nlohmann::json& execution, const std::string& kind);

// The environment a running process started with.
std::map<std::string, std::string> environ_of(int pid);

// The process of `d` whose command line holds `marker` and whose WYVEL_SITE or OTEL_SERVICE_NAME is
// `site`; daemons of other tests run sites of the same name.
std::optional<int> process_of(const TestDaemon& d, const std::string& marker, const std::string& site);

// A plain HTTP GET of `path` on a site through the daemon's proxy.
Answer visit(TestDaemon& d, const std::string& host, const std::string& path);

} // namespace wyvel::e2e
