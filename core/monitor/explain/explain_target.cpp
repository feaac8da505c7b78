#include "core/monitor/explain/explain_target.hpp"

#include "core/monitor/explain_checks.hpp"
#include "core/services/service_views.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::monitor::explain {
namespace {

using engine::EngineError;

std::unexpected<EngineError> refuse(std::string text) { return std::unexpected(EngineError::invalid(std::move(text))); }

std::string engine_label(const std::string& driver) {
    if (driver == "mariadb") return "MariaDB";
    if (driver == "pgsql") return "PostgreSQL";
    return "MySQL";
}

bool serves(ExplainDialect dialect, const services::Service& service) {
    const auto engine = services::database_engine(service.kind());
    if (!engine) return false;
    if (dialect == ExplainDialect::postgres) return *engine == services::DatabaseEngine::postgres;
    return *engine == services::DatabaseEngine::mysql || *engine == services::DatabaseEngine::mariadb;
}

bool allowed_database(const std::string& name) {
    return name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                      c == '$';
           });
}

// What the services unit provisions for the kind's clients: its own user and password lines.
std::pair<std::string, std::string> credentials(const services::Service& service) {
    std::string user = "root";
    std::string password;
    for (const auto& line : service.entry->laravel_env) {
        if (line.from != services::EnvValue::text) continue;
        if (line.name == "DB_USERNAME") user = std::string(line.text);
        if (line.name == "DB_PASSWORD") password = std::string(line.text);
    }
    return {user, password};
}

} // namespace

std::string database_url_text(const services::Service& service) {
    const std::string kind(service.entry->id);
    if (service.id == kind && service.port == service.entry->port) return "/tmp/" + kind + ".sock";
    if (service.id == kind) return fmt::format("/tmp/{}-{}.sock", kind, service.port);
    return fmt::format("/tmp/{}-{}.sock", kind, service.id);
}

engine::EngineResult<ExplainTarget> resolve_explain_target(ExplainDialect dialect, const api::QueryInfo& query,
                                                           const std::optional<std::filesystem::path>& site_folder,
                                                           std::span<const services::Service> services,
                                                           const TargetFacts& facts) {
    const auto& db = query.database;
    if (dialect == ExplainDialect::sqlite) {
        if (db.empty() || db.find(":memory:") != std::string::npos || db.find("mode=memory") != std::string::npos ||
            db.starts_with("file:"))
            return refuse("This query ran on an in-memory SQLite database, which is gone once the request ends.");
        std::filesystem::path path(db);
        if (path.is_relative()) {
            if (!site_folder)
                return refuse(fmt::format("The SQLite file {} is relative to a folder Quenlo doesn't know. Set DB_DATABASE to "
                                          "the file's full path, run the page or command again, then explain the new query.",
                                          db));
            path = *site_folder / path;
        }
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            return refuse(fmt::format("The SQLite file {} isn't there any more. If the app uses another file now, run the "
                                      "page or command again, then explain the new query.",
                                      path.string()));
        return FileTarget{path};
    }

    std::vector<const services::Service*> candidates;
    for (const auto& s : services)
        if (serves(dialect, s)) candidates.push_back(&s);
    const auto label = engine_label(query.driver);
    const services::Service* found = nullptr;
    if (dialect == ExplainDialect::mysql && query.socket) {
        auto socket = *query.socket;
        if (socket.starts_with("/private")) {
            const auto rest = std::string_view(socket).substr(8);
            if (rest == "/tmp" || rest.starts_with("/tmp/")) socket = std::string(rest);
        }
        for (const auto* c : candidates) {
            const auto real = facts.socket_of ? facts.socket_of(*c) : std::nullopt;
            if (database_url_text(*c) == socket || (real && *real == socket)) {
                found = c;
                break;
            }
        }
        if (!found)
            return refuse(fmt::format("This query ran on the {} at {}, which Quenlo doesn't run. Explain works with Quenlo's "
                                      "own databases.",
                                      label, socket));
    } else {
        if (query.host && !is_local_host(*query.host))
            return refuse(fmt::format("This query ran on {}, not on Quenlo's {}. Explain works with Quenlo's own databases.",
                                      *query.host, label));
        if (dialect == ExplainDialect::postgres && query.host && query.host->starts_with('/'))
            return refuse(fmt::format("This query ran on the {} at {}, which Quenlo doesn't run. Explain works with Quenlo's "
                                      "own databases.",
                                      label, *query.host));
        const std::uint16_t port = query.port ? *query.port : candidates.empty() ? 0 : candidates.front()->entry->port;
        for (const auto* c : candidates) {
            if (c->port == port) {
                found = c;
                break;
            }
        }
        if (!found)
            return refuse(fmt::format("This query ran on the {} on port {}, which Quenlo doesn't run. Explain works with "
                                      "Quenlo's own databases.",
                                      label, port));
    }
    const auto title = services::service_title(*found);
    if (facts.running && !facts.running(found->id))
        return refuse(fmt::format("{} on port {} is stopped. Start it in Services, then explain again.", title, found->port));
    if (db.empty())
        return refuse("This query's connection names no database, so Explain can't tell which one to ask. Set DB_DATABASE, "
                      "run the page or command again, then explain the new query.");
    if (!allowed_database(db))
        return refuse(fmt::format("Explain only takes database names made of letters, digits, _, - and $, and {} has other "
                                  "characters. To run EXPLAIN yourself, use Open in Terminal on {} in Services.",
                                  db, title));
    auto [user, password] = credentials(*found);
    return ServerTarget{db, std::string(found->entry->label), found->port, std::move(user), std::move(password)};
}

nlohmann::json explain_request_json(ExplainDialect dialect, const ExplainTarget& target, const std::string& sql,
                                    const std::vector<nlohmann::json>& bindings, bool write) {
    nlohmann::json out = {{"bindings", bindings}, {"dialect", std::string(dialect_text(dialect))}, {"sql", sql}, {"write", write}};
    if (const auto* server = std::get_if<ServerTarget>(&target)) {
        out["database"] = server->database;
        out["path"] = nullptr;
        out["port"] = server->port;
        out["user"] = server->user;
        out["password"] = server->password;
    } else {
        out["database"] = nullptr;
        out["path"] = std::get<FileTarget>(target).path.string();
        out["port"] = nullptr;
    }
    return out;
}

} // namespace wyvel::monitor::explain
