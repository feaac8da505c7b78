#pragma once
// The services a site's .env points at (database, Redis, mail, Reverb), each matched against the
// configured services so the overview can show its lamp and offer to open or start it.

#include "core/services/running/service_port_views.hpp"
#include "core/sites/folders/env_file.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::overview {

struct OverviewUse {
    std::string name;
    std::string detail;
    std::string lamp;  // "on", "start", "fail", "off"
    std::optional<std::string> service_id;
    std::optional<std::string> action;  // "open", "mail", "start"

    bool operator==(const OverviewUse&) const = default;
};

// At most four rows, in the order database, Redis, mail, Reverb.
std::vector<OverviewUse> env_service_rows(const sites::EnvMap& env, std::span<const services::ServicePortView> views);

OverviewUse make_use_row(std::string_view name, std::string_view detail, const services::ServicePortView* service,
                         std::string_view action);

// The view that serves `port` (any of its ports), else without a port the first of `kinds`;
// among several, one that holds its port, then the earlier kind, then list order.
const services::ServicePortView* best_service_view(std::span<const services::ServicePortView> views,
                                                   std::optional<std::uint16_t> port,
                                                   std::span<const std::string_view> kinds);

// An unsigned 16-bit decimal with an optional "+"; none for anything else.
std::optional<std::uint16_t> parse_env_port(std::string_view text);

// Unset, empty, "127.0.0.1", "localhost" or "::1".
bool is_loopback_host(const sites::EnvMap& env, const std::string& name);

nlohmann::ordered_json use_json(const OverviewUse& use);

} // namespace wyvel::overview
