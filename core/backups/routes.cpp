// Routes of databases and backups.
#include "core/backups/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies/backup_bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/database_bodies.hpp"
#include "core/api/query.hpp"
#include "core/backups/backups.hpp"
#include "core/base/task.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/engine_fwd.hpp"
#include "core/engine/error_status.hpp"
#include "core/supervisor/supervisor.hpp"

#include <nlohmann/json.hpp>

namespace wyvel::backups {

// What the skip route takes, declared here beside the one handler that uses it.
struct BackupSkipBody {
    std::string service;
    std::string database;
    bool skip = false;
};
// Boost.Describe finds the members through this, so it must stay in the struct's own namespace.
// The empty parentheses say there are no base classes.
BOOST_DESCRIBE_STRUCT(BackupSkipBody, (), (service, database, skip))

} // namespace wyvel::backups

// A specialization has to be declared in a namespace that encloses its template, and
// wyvel::backups doesn't enclose wyvel::codec, so that namespace is closed above and opened again
// below.
template <>
struct wyvel::codec::Options<wyvel::backups::BackupSkipBody> {
    // The names repeat the struct's members and have to change with them. Since skip starts as
    // false, marking it required keeps a body that leaves it out from reading as a request to stop
    // skipping.
    static constexpr FieldOption fields[] = {{.member = "service", .required = true},
                                            {.member = "database", .required = true},
                                            {.member = "skip", .required = true}};
};

namespace wyvel::backups {
namespace {

// The two failures are answered differently: a query that can't be read already carries its
// response, while an error from the engine's side still has to be turned into one.
asio::awaitable<api::Response> list_handler(api::Call call) {
    auto query = api::read_query_record<api::DatabasesQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto listed = co_await list_databases(call.engine, std::move(query->service));
    if (!listed) co_return engine::engine_error_response(listed.error());
    co_return api::json_response(codec::encode_json(*listed));
}

// The body is taken by value, so it lives in the coroutine's frame and outlasts the caller's copy
// while this waits.
asio::awaitable<api::Response> create_handler(api::Call call, DatabaseTarget body) {
    auto created = co_await create_database(call.engine, std::move(body));
    if (!created) co_return engine::engine_error_response(created.error());
    co_return api::json_response(codec::encode_json(*created));
}

asio::awaitable<api::Response> drop_handler(api::Call call, DropDatabase body) {
    auto dropped = co_await drop_database(call.engine, std::move(body));
    if (!dropped) co_return engine::engine_error_response(dropped.error());
    co_return api::json_response(codec::encode_json(*dropped));
}

asio::awaitable<api::Response> client_handler(api::Call call) {
    auto query = api::read_query_record<api::ClientQuery>(call.query);
    if (!query) co_return std::move(query.error());
    // The captures are made by value because the lambda is handed over to run elsewhere; it reads
    // nothing through a reference to call or query.
    auto describe = [engine = call.engine, id = call.captures.at(0), database = std::move(query->database)] {
        return database_client(*engine, id, database);
    };
    auto client = co_await run_blocking(std::move(describe));
    // There are two layers to check, the blocking run itself and the result of database_client
    // inside it. The order matters, as the inner one can be looked at only once the outer one
    // holds a value, and success is then two dereferences deep.
    if (!client || !*client) co_return engine::failed_or(client);
    co_return api::json_response(codec::encode_json(**client));
}

asio::awaitable<api::Response> url_handler(api::Call call) {
    auto query = api::read_query_record<api::DatabaseUrlQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto url = co_await database_url(call.engine, std::move(*query));
    if (!url) co_return engine::engine_error_response(url.error());
    co_return api::json_response(codec::encode_json(*url));
}

// Has no error branch, so the status is ok whatever the view holds.
asio::awaitable<api::Response> view_handler(api::Call call) {
    auto view = co_await backups_view(call.engine);
    // Like every answer of the webhook and backup routes but the webhook list, a value whose
    // members go out by name.
    co_return api::json_text(api::http::status::ok, codec::write_sorted_json(view));
}

asio::awaitable<api::Response> run_handler(api::Call call, api::BackupRunBody body) {
    auto started = co_await backup_now(call.engine, std::move(body.service), std::move(body.database));
    if (!started) co_return engine::engine_error_response(started.error());
    co_return api::ok_response();
}

// The restore call isn't awaited: it returns its result at once, and the ok answer says only that
// this call gave no error.
asio::awaitable<api::Response> restore_handler(api::Call call, api::RestoreBody body) {
    auto started = restore_database_backup(call.engine, std::move(body.backup), std::move(body.into));
    if (!started) co_return engine::engine_error_response(started.error());
    co_return api::ok_response();
}

asio::awaitable<api::Response> delete_handler(api::Call call) {
    auto removed = co_await delete_backup(call.engine, call.captures.at(0));
    if (!removed) co_return engine::engine_error_response(removed.error());
    co_return api::ok_response();
}

asio::awaitable<api::Response> settings_handler(api::Call call, config::BackupSettings body) {
    // Runs to its end without suspending, so borrowing the engine by reference is enough here.
    auto applied = apply_backup_settings(*call.engine, std::move(body));
    if (!applied) co_return engine::engine_error_response(applied.error());
    co_return api::ok_response();
}

// The same route turns skipping on and off, depending on the flag in the body.
asio::awaitable<api::Response> skip_handler(api::Call call, BackupSkipBody body) {
    auto applied = co_await set_backup_skip(call.engine, std::move(body.service), std::move(body.database), body.skip);
    if (!applied) co_return engine::engine_error_response(applied.error());
    co_return api::ok_response();
}

} // namespace

// Handlers that take just the call are added directly. Those with a second parameter go through
// with_body, whose type argument must match that parameter.
void add_routes(api::Router& router) {
    using api::http::verb;
    router.add(verb::get, "/v1/databases", list_handler);
    api::add(router, verb::post, "/v1/databases", api::with_body<DatabaseTarget>(create_handler));
    api::add(router, verb::post, "/v1/databases/drop", api::with_body<DropDatabase>(drop_handler));
    router.add(verb::get, "/v1/databases/url", url_handler);
    // The {id} part is what client_handler reads as captures.at(0).
    router.add(verb::get, "/v1/services/{id}/client", client_handler);
    router.add(verb::get, "/v1/backups", view_handler);
    api::add(router, verb::post, "/v1/backups/run", api::with_body<api::BackupRunBody>(run_handler));
    api::add(router, verb::post, "/v1/backups/restore", api::with_body<api::RestoreBody>(restore_handler));
    api::add(router, verb::post, "/v1/backups/settings", api::with_body<config::BackupSettings>(settings_handler));
    api::add(router, verb::post, "/v1/backups/skip", api::with_body<BackupSkipBody>(skip_handler));
    // delete_handler takes the backup's id by position, as captures.at(0), so a placeholder put
    // before this one would shift it.
    router.add(verb::delete_, "/v1/backups/{*id}", delete_handler);
}

} // namespace wyvel::backups
