#include "core/monitor/agents/agent_files.hpp"

#include "core/base/hash.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/monitor/collector.hpp"
#include "core/monitor/monitor_of.hpp"
#include "core/platform/files.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace wyvel::monitor {

extern const std::string_view php_bootstrap_source;
extern const std::string_view php_lazy_bootstrap_source;
extern const std::string_view laravel_provider_source;

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// sockaddr_un's room, less its closing zero.
constexpr std::size_t socket_path_room = 107;

} // namespace

std::filesystem::path prepend_php_path(const std::filesystem::path& data_dir) {
    return data_dir / "generated" / "php" / "wyvel-prepend.php";
}

std::filesystem::path lazy_agent_php_path(const std::filesystem::path& data_dir) {
    return prepend_php_path(data_dir).parent_path() / "wyvel-agent.php";
}

std::string fill_lazy_php_bootstrap(bool laravel_details) {
    std::string text(php_lazy_bootstrap_source);
    replace_all(text, "__WYVEL_LARAVEL__", laravel_details ? "true" : "false");
    return text;
}

std::filesystem::path batch_socket_path(const std::filesystem::path& data_dir, std::string_view token) {
    if (token.empty()) return {};
    const auto digest = sha256(token);
    auto path = prepend_php_path(data_dir).parent_path() /
                ("batches-" + to_hex(std::span<const std::uint8_t>(digest.data(), 8)) + ".sock");
    if (path.native().size() > socket_path_room) return {};
    return path;
}

std::string fill_php_bootstrap(std::uint16_t port, bool laravel_details, std::string_view token, bool record,
                               const std::filesystem::path& batch_socket) {
    std::string text(php_bootstrap_source);
    const auto& socket = batch_socket.native();
    const bool quotable = socket.find_first_of(std::string_view("'\\\0", 3)) == std::string::npos;
    const std::array<std::pair<std::string_view, std::string>, 10> values{{
        {"__WYVEL_BATCH_SOCKET__", quotable ? socket : std::string()},
        {"__WYVEL_RECORD__", record ? "true" : "false"},
        {"__WYVEL_DUMPS_PORT__", std::to_string(port)},
        {"__WYVEL_MONITOR_TOKEN__", all_hex(token) ? std::string(token) : std::string()},
        {"__WYVEL_SLOW_QUERY_MS__", "100.0"},
        {"__WYVEL_LARAVEL_MANIFEST__", "bootstrap/cache/wyvel-packages.php"},
        {"__WYVEL_LARAVEL__", laravel_details ? "true" : "false"},
        {"__WYVEL_MAX_TEXT__", "262144"},
        {"__WYVEL_EXPLAIN_MAX__", "65536"},
        {"__WYVEL_BATCH_BYTES__", "1048576"},
    }};
    for (const auto& [placeholder, value] : values) replace_all(text, placeholder, value);
    return text;
}

Status write_laravel_provider(const engine::Engine& engine, BootstrapMoment moment) {
    const auto bootstrap = prepend_php_path(data_dir_of(engine));
    const auto config = engine::config_snapshot(engine);
    std::error_code ignored;
    if (!config.record_requests && !config.capture_dumps) {
        if (moment == BootstrapMoment::start) {
            std::filesystem::remove(bootstrap, ignored);
            std::filesystem::remove(lazy_agent_php_path(data_dir_of(engine)), ignored);
            return {};
        }
        if (!std::filesystem::exists(bootstrap, ignored)) return {};
    }
    const auto folder = bootstrap.parent_path();
    // The token is in the bootstrap: the folders are the user's alone.
    if (auto made = platform::ensure_private_dir(folder.parent_path()); !made) return made;
    if (auto made = platform::ensure_private_dir(folder); !made) return made;
    if (auto written = platform::write_generated_file(folder / "wyvel-laravel.php", laravel_provider_source, 0600);
        !written)
        return written;
    std::filesystem::remove_all(folder / "laravel", ignored);
    const auto port = engine::listening_snapshot(engine).dumps.value_or(0);
    const std::string token = monitor_of(engine) ? monitor_of(engine)->token : std::string();
    auto agent = fill_php_bootstrap(port, config.laravel_details, token, config.record_requests,
                                    batch_socket_path(data_dir_of(engine), token));
    if (config.record_requests) return platform::write_generated_file(bootstrap, agent, 0600);
    // The agent goes first: a worker may load it through the new bootstrap at once.
    if (auto written = platform::write_generated_file(lazy_agent_php_path(data_dir_of(engine)), agent, 0600); !written)
        return written;
    return platform::write_generated_file(bootstrap, fill_lazy_php_bootstrap(config.laravel_details), 0600);
}

} // namespace wyvel::monitor
