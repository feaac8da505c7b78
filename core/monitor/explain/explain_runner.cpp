#include "core/monitor/explain/explain_runner.hpp"

#include "core/base/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_value.hpp"
#include "core/config/config.hpp"
#include "core/config/service_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/monitor/agents/agent_files.hpp"
#include "core/monitor/explain/explain_target.hpp"
#include "core/monitor/explain/plan_analysis.hpp"
#include "core/monitor/explain_checks.hpp"
#include "core/platform/files.hpp"
#include "core/running/command.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/servers/php_servers.hpp"
#include "core/runtimes/php/php_version.hpp"
#include "core/services/running/command_lines.hpp"
#include "core/services/service_list.hpp"
#include "core/services/service_state.hpp"
#include "core/sites/site.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

#include <sstream>

namespace wyvel::monitor::explain {

extern const std::string_view explain_script_source;

namespace {

using engine::EngineError;

std::unexpected<EngineError> refuse(std::string text) { return std::unexpected(EngineError::invalid(std::move(text))); }
std::unexpected<EngineError> failed(std::string text) { return std::unexpected(EngineError::other(std::move(text))); }

std::optional<ExplainDialect> dialect_of(const std::string& driver) {
    if (driver == "mysql" || driver == "mariadb") return ExplainDialect::mysql;
    if (driver == "pgsql") return ExplainDialect::postgres;
    if (driver == "sqlite") return ExplainDialect::sqlite;
    return std::nullopt;
}

// The first line of PHP's complaint, for the sentence.
std::string first_line(std::string_view bytes) {
    const auto text = utf8_lossy(bytes);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto kept = trim_unicode_space(line);
        if (!kept.empty()) return std::string(kept);
    }
    return "no output";
}

} // namespace

engine::EngineResult<std::filesystem::path> write_explain_script(const engine::Engine& engine) {
    const auto folder = prepend_php_path(data_dir_of(engine)).parent_path();
    if (folder.empty()) return failed("No folder for Quenlo's PHP files");
    if (auto made = platform::ensure_private_dir(folder); !made) return failed(made.error().message());
    const auto path = folder / "wyvel-explain.php";
    // Another explain's PHP may be reading the old file this moment.
    if (auto written = platform::write_if_changed(path, explain_script_source); !written)
        return failed(written.error().message());
    return path;
}

asio::awaitable<engine::EngineResult<Explanation>> explain_dumped_query(std::optional<sites::Site> site,
                                                                        std::shared_ptr<engine::Engine> engine,
                                                                        api::QueryInfo query) {
    if (query.driver == "mongodb")
        co_return refuse("Explain isn't for MongoDB. It reads SQL plans from MySQL, MariaDB, PostgreSQL and SQLite.");
    const auto parsed = query.bindings ? codec::parse_json(query.bindings->text).value_or(nullptr) : nlohmann::json();
    if (!parsed.is_array())
        co_return refuse("This query has a value Quenlo can't pass back to the database, so it can't be explained.");
    const std::vector<nlohmann::json> bindings(parsed.begin(), parsed.end());
    const auto dialect = dialect_of(query.driver);
    if (!dialect) co_return refuse("Explain works with MySQL, MariaDB, PostgreSQL and SQLite databases.");
    const auto check = classify_statement(query.sql);
    if (std::holds_alternative<MoreThanOneStatement>(check))
        co_return refuse("This query holds more than one statement, so Quenlo won't explain it.");
    if (std::holds_alternative<NotExplainable>(check))
        co_return refuse("Explain works on select, insert, update and delete queries.");
    const auto statement = std::get<Explainable>(check);

    const auto services_list = services::list_services(engine::services_snapshot(*engine));
    const auto base = services::services_folder(*engine);
    TargetFacts facts;
    facts.running = [engine](const std::string& id) {
        return supervisor_of(*engine) && supervisor_of(*engine)->service_is_running(id);
    };
    facts.socket_of = [base](const services::Service& service) -> std::optional<std::string> {
        auto dirs = services::service_dirs(base, service);
        if (!dirs) return std::nullopt;
        return services::mysql_socket_path(service.kind(), dirs->data).string();
    };
    auto target = resolve_explain_target(*dialect, query, site ? std::optional(site->folder) : std::nullopt, services_list, facts);
    if (!target) co_return std::unexpected(std::move(target.error()));
    const auto request = explain_request_json(*dialect, *target, statement.sql, bindings, statement.write_kind.has_value());

    if (!php_of(*engine)) co_return failed("Couldn't start PHP to explain the query: PHP isn't set up in this daemon");
    std::string version = engine::php_version_snapshot(*engine);
    if (site) {
        auto chosen = runtimes::php::php_version_for_site(*engine, *site).version;
        if (!chosen.empty()) version = std::move(chosen);
    }
    auto installed = co_await runtimes::php::ensure_php_version(php_of(*engine), version);
    if (!installed) co_return failed(installed.error().message());
    const auto ini = runtimes::php::ensure_php_ini_dir(*php_of(*engine), version);
    if (!ini) co_return failed(ini.error().message());
    const auto scan_dirs = runtimes::php::cli_ini_scan_dirs(*php_of(*engine), version, *ini);
    auto script = write_explain_script(*engine);
    if (!script) co_return std::unexpected(std::move(script.error()));

    platform::SpawnRequest command;
    command.program = runtimes::php::php_exe_path(*php_of(*engine), version).string();
    command.args = {"-d", "auto_prepend_file=", "-d", "display_errors=stderr", "-d", "xdebug.mode=off", script->string()};
    command.env = {{"PHPRC", ini->string()}, {"PHP_INI_SCAN_DIR", scan_dirs}};
    auto work = [command = std::move(command), input = request.dump()]() mutable {
        return running::run_command_with_input(std::move(command), std::move(input),
                                               std::chrono::duration_cast<std::chrono::milliseconds>(explain_time_limit),
                                               explain_output_limit);
    };
    auto ran = co_await run_blocking(std::move(work));
    if (!ran) {
        const auto& error = ran.error();
        if (error.code() == running::timed_out_code)
            co_return refuse(fmt::format("The database took longer than {} seconds to explain the query, so Quenlo stopped "
                                         "waiting. If a migration or an open transaction is holding the table, let it "
                                         "finish, then explain again.",
                                         explain_time_limit.count()));
        if (error.code() == running::too_large_code)
            co_return failed(fmt::format("PHP couldn't explain the query: it printed more than {} MB.",
                                         explain_output_limit / (1024 * 1024)));
        if (error.code() == running::input_code) co_return failed("Couldn't send the query to PHP: " + error.message());
        if (error.code()) co_return failed("Couldn't start PHP to explain the query: " + error.message());
        co_return failed("PHP stopped while explaining the query: " + error.message());
    }
    const auto answer = codec::parse_json(ran->stdout_bytes).value_or(nlohmann::json::value_t::discarded);
    if (answer.is_discarded()) {
        const auto& output = ran->stderr_bytes.empty() ? ran->stdout_bytes : ran->stderr_bytes;
        co_return failed("PHP couldn't explain the query: " + first_line(output));
    }
    co_return analyse_explain_answer(*dialect, *target, statement.sql, bindings, statement.write_kind, answer);
}

} // namespace wyvel::monitor::explain
