#pragma once
// What a site process is given so that its telemetry reaches the monitor: the OpenTelemetry
// exporter variables pointed at the daemon's endpoint, and the monitor agent of its language
// with the collector's address.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wyvel::monitor {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Names the application's own export configuration: OTEL_EXPORTER_OTLP…, OTEL_TRACES_EXPORTER,
// OTEL_SDK_DISABLED, in any letter case.
bool is_own_otel_setting(std::string_view name);

struct OtelEnvInput {
    std::string site;
    std::vector<std::string> settings_names;  // the site's `env` setting
    std::vector<std::string> dotenv_names;    // its .env files
    std::string endpoint;                     // http://127.0.0.1:<port>
    std::string token;
    bool redirect_own = false;  // the site's otel_to_wyvel
    bool deno = false;
};
// Empty when the application exports on its own and the site doesn't redirect it.
EnvPairs otel_exporter_env(const OtelEnvInput& input);

// The name one dotenv line defines.
std::optional<std::string> dotenv_line_name(std::string_view line);
// The names .env, .env.local, .env.development and .env.development.local define, in that order.
std::vector<std::string> site_dotenv_names(const std::filesystem::path& folder);

// WYVEL_MONITOR_URL, WYVEL_MONITOR_TOKEN and WYVEL_SITE.
EnvPairs monitor_env_pairs(const std::string& site, std::uint16_t collector_port, const std::string& token);

// "--import file:///…/node/agent.mjs"; none when the path can't be a file URL.
std::optional<std::string> node_agent_import_arg(const std::filesystem::path& generated);
// A file URL of an absolute path, bytes outside the unreserved set percent-encoded.
std::optional<std::string> file_url(const std::filesystem::path& path);
// `first` before the site's own list, joined with ":".
std::string prepend_to_path_list(const std::string& first, const std::optional<std::string>& own);

} // namespace wyvel::monitor
