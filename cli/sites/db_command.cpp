#include "cli/sites/db_command.hpp"

#include "cli/command_site.hpp"
#include "cli/foreground_program.hpp"
#include "cli/link/daemon_requests.hpp"
#include "core/base/quoting.hpp"
#include "core/client/typed.hpp"
#include "core/base/text/database_names.hpp"

#include <fmt/format.h>

namespace wyvel::cli {
namespace {

using client::ClientResult;

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The site for create and url: a named one must exist; otherwise the current folder's, if any.
asio::awaitable<ClientResult<std::optional<std::string>>> resolve_db_site(std::optional<std::string> named,
                                                                         CommandContext context) {
    const bool was_named = named.has_value();
    auto site = co_await resolve_command_site(context.endpoint, std::move(named), context.current_folder);
    if (site) co_return std::optional<std::string>(site->id);
    if (was_named) co_return std::unexpected(std::move(site.error()));
    co_return std::optional<std::string>();
}

std::string services_path(const std::optional<std::string>& service) {
    return service ? "/v1/databases?service=" + percent_encode_segment(*service) : "/v1/databases";
}

asio::awaitable<CommandResult> list_databases(Record list, CommandContext context) {
    auto services = co_await get_database_services(context.endpoint, services_path(list.text("service")));
    if (!services) co_return std::unexpected(std::move(services.error()));
    if (list.flag("json")) {
        context.console.out(database_list_json(*services));
    } else {
        for (const auto& line : database_list_lines(*services)) context.console.out(line + "\n");
    }
    co_return 0;
}

// What create and url name: the service, the database and the site, each checked before anything is sent.
struct DatabaseTarget {
    std::optional<std::string> service;
    std::optional<std::string> name;
    std::optional<std::string> site;
};

asio::awaitable<ClientResult<DatabaseTarget>> database_target(Record command, CommandContext context) {
    DatabaseTarget target{command.text("service"), command.text("name"), std::nullopt};
    if (target.name) {
        if (auto refused = invalid_database_name(*target.name)) co_return std::unexpected(client::ClientError::api(*refused));
    }
    auto site = co_await resolve_db_site(command.text("site"), context);
    if (!site) co_return std::unexpected(std::move(site.error()));
    target.site = std::move(*site);
    co_return target;
}

asio::awaitable<CommandResult> create_database(Record create, CommandContext context) {
    auto target = co_await database_target(std::move(create), context);
    if (!target) co_return std::unexpected(std::move(target.error()));
    nlohmann::json body{{"service", text_or_null(target->service)},
                        {"name", text_or_null(target->name)},
                        {"site", text_or_null(target->site)}};
    auto created = co_await client::post_record<backups::CreatedDatabase>(context.endpoint, "/v1/databases",
                                                                          std::move(body));
    if (!created) co_return std::unexpected(std::move(created.error()));
    const auto& made = *created;
    context.console.out(made.created ? fmt::format("Created {} on {}\n", made.name, made.label)
                                     : fmt::format("{} already exists on {}\n", made.name, made.label));
    context.console.out(made.url + "\n");
    co_return 0;
}

asio::awaitable<CommandResult> database_url(Record url, CommandContext context) {
    auto target = co_await database_target(std::move(url), context);
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto answer = co_await client::get_record<backups::DatabaseUrl>(
        context.endpoint, "/v1/databases/url" + database_query(target->service, target->name, target->site));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    context.console.out(answer->url + "\n");
    co_return 0;
}

asio::awaitable<CommandResult> drop_database(Record drop, CommandContext context) {
    const std::string name = drop.text("name").value_or("");
    const std::string service = drop.text("service").value_or("");
    if (auto refused = invalid_database_name(name)) co_return command_error(std::move(*refused));
    if (!drop.flag("yes")) {
        // The question names what the drop request will send, as typed.
        auto confirmed = co_await confirm_drop_database(name, service, context.console);
        if (!confirmed) co_return std::unexpected(std::move(confirmed.error()));
    }
    nlohmann::json body{{"service", service}, {"name", name}};
    auto dropped = co_await client::post_record<backups::DroppedDatabase>(context.endpoint, "/v1/databases/drop",
                                                                          std::move(body));
    if (!dropped) co_return std::unexpected(std::move(dropped.error()));
    context.console.out(fmt::format("Dropped {}. Its backup is {}; restore it with wyvel backup restore {}\n", name,
                                    dropped->backup, dropped->backup));
    co_return 0;
}

asio::awaitable<CommandResult> open_client(Record db, CommandContext context) {
    const auto service = db.text("service");
    if (!service) co_return command_error("Name a service, e.g. wyvel db mysql, or run wyvel db --help.");
    const auto database = db.text("database");
    // Encoded, so a typed "/" or "?" can't reach another route.
    std::string path = "/v1/services/" + percent_encode_segment(*service) + "/client";
    if (database) {
        if (auto refused = invalid_database_name(*database)) co_return command_error(std::move(*refused));
        path += "?database=" + percent_encode_segment(*database);
    }
    auto client_line = co_await client::get_record<backups::DatabaseClient>(context.endpoint, std::move(path));
    if (!client_line) co_return std::unexpected(std::move(client_line.error()));
    co_return run_foreground_program(client_line->program, client_line->args);
}

} // namespace

std::optional<std::string> invalid_database_name(std::string_view name) {
    if (is_valid_db_name(name)) return std::nullopt;
    return fmt::format("{} isn't a database name. Don't start it with - or ., or use /, \\ or :.", name);
}

std::string database_query(const std::optional<std::string>& service, const std::optional<std::string>& name,
                               const std::optional<std::string>& site) {
    std::string query;
    for (const auto& [key, value] : {std::pair{"service", &service}, std::pair{"name", &name}, std::pair{"site", &site}}) {
        if (!*value) continue;
        query += query.empty() ? "?" : "&";
        query += key;
        query += '=';
        query += percent_encode_segment(**value);
    }
    return query;
}

std::vector<std::string> database_list_lines(const std::vector<backups::DatabaseServiceView>& services) {
    if (services.empty()) return {"No database services yet. Add MySQL, MariaDB or PostgreSQL in Services."};
    std::vector<std::string> lines;
    for (const auto& service : services) {
        lines.push_back(fmt::format("{} ({})", service.label, service.service));
        if (!service.running) {
            lines.push_back("  off");
        } else if (service.databases.empty()) {
            lines.push_back("  no databases yet");
        } else {
            for (const auto& name : service.databases) lines.push_back("  " + name);
        }
    }
    return lines;
}

std::string database_list_json(const std::vector<backups::DatabaseServiceView>& services) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& service : services) list.push_back(codec::encode_json(service));
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

asio::awaitable<client::ClientResult<void>> confirm_drop_database(std::string name, std::string service,
                                                                  Console console) {
    if (!console.input_terminal) co_return std::unexpected(client::ClientError::api("Add --yes to drop without asking."));
    auto typed = co_await console.read_line(
        [&] { console.err(fmt::format("Drop {0} on {1}? Quenlo backs it up first. Type {0} to confirm: ", name, service)); });
    if (!typed) co_return std::unexpected(std::move(typed.error()));
    std::string answer = *typed ? std::move(**typed) : std::string();
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    if (answer.empty() || answer != name) {
        co_return std::unexpected(client::ClientError::api("Nothing was dropped: the name didn't match."));
    }
    co_return client::ClientResult<void>{};
}

asio::awaitable<CommandResult> run_db_command(Record command, CommandContext context) {
    const Record* sub = command.sub();
    if (!sub) co_return co_await open_client(std::move(command), std::move(context));
    Record chosen = *sub;
    if (chosen.name == "list") co_return co_await list_databases(std::move(chosen), std::move(context));
    if (chosen.name == "create") co_return co_await create_database(std::move(chosen), std::move(context));
    if (chosen.name == "url") co_return co_await database_url(std::move(chosen), std::move(context));
    if (chosen.name == "drop") co_return co_await drop_database(std::move(chosen), std::move(context));
    co_return command_error("Unknown db command " + chosen.name + ". Run wyvel db --help.");
}

} // namespace wyvel::cli
