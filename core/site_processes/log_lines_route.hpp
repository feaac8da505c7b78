#pragma once
// GET /v1/logs: the newest lines the daemon holds of one log source.

#include "core/supervisor/supervisor.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace wyvel::api {
class Router;
}

namespace wyvel::site_processes {

// Longest and default answer, in lines.
inline constexpr std::size_t max_log_lines = 2000;
inline constexpr std::size_t default_log_lines = 500;

// The lines as the route answers them: members in the byte order of their names.
nlohmann::json log_lines_json(const std::vector<supervisor::LogLine>& lines);

void add_log_lines_route(api::Router& router);

} // namespace wyvel::site_processes
