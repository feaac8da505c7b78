#include "app/db_terminal.hpp"

#include "app/opening.hpp"
#include "core/base/quoting.hpp"
#include "core/base/text/database_names.hpp"
#include "core/client/endpoint.hpp"
#include "core/client/typed.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config_file.hpp"

namespace wyvel::app {

std::optional<std::string> refused_database_name(const std::optional<std::string>& database) {
    if (!database || is_valid_db_name(*database)) return std::nullopt;
    return *database + " isn't a database name";
}

std::string database_client_path(std::string_view service, const std::optional<std::string>& database) {
    // The id is encoded too, so a "/" or "?" in it can't reach another route.
    std::string path = "/v1/services/" + percent_encode_segment(service) + "/client";
    if (database) path += "?database=" + percent_encode_segment(*database);
    return path;
}

std::vector<std::string> database_terminal_argv(const std::string& terminal, const backups::DatabaseClient& client) {
    // The script is fixed text; the program and its arguments reach it as "$0" and "$@".
    std::vector<std::string> argv{terminal, "-e", "/bin/sh", "-c", R"("$0" "$@"; exec "${SHELL:-/bin/sh}")", client.program};
    argv.insert(argv.end(), client.args.begin(), client.args.end());
    return argv;
}

std::optional<std::string> saved_terminal() {
    auto data = client::data_dir();
    if (!data) return std::nullopt;
    auto loaded = config::load_config(*data);
    if (!loaded) return std::nullopt;
    return loaded->config.preferences->terminal;
}

asio::awaitable<std::expected<void, std::string>> open_database_terminal(std::expected<std::filesystem::path, std::string> endpoint,
                                                                         std::string service,
                                                                         std::optional<std::string> database,
                                                                         std::string terminal) {
    if (auto refused = refused_database_name(database)) co_return std::unexpected(std::move(*refused));
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    auto client = co_await client::get_record<backups::DatabaseClient>(*endpoint, database_client_path(service, database));
    if (!client) co_return std::unexpected(client.error().text());
    auto started = run_launch(Launch{database_terminal_argv(terminal, *client), std::nullopt, false});
    if (!started) co_return std::unexpected(std::move(started.error()));
    co_return std::expected<void, std::string>{};
}

} // namespace wyvel::app
