// The mail routes: each asks the mail catcher's own API and ends a change with a fresh listing.
#include "core/services/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/query.hpp"
#include "core/api/bodies/service_bodies.hpp"
#include "core/base/quoting.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/engine_fwd.hpp"
#include "core/services/mail/mail.hpp"
#include "core/services/mail/mail_watch.hpp"

namespace wyvel::services {
namespace {

using api::Call;
using api::Response;

constexpr std::uint64_t refreshed_messages = 100;

Response unavailable(const Error& error) { return api::error_response({error.message(), 503}); }
Response refused(const Error& error) { return api::error_response({error.message(), 400}); }

// The list after a change, for notices and the state; a failure leaves both as they were.
asio::awaitable<void> refresh_mail(std::shared_ptr<engine::Engine> engine, MailClient client) {
    auto list = co_await mail_counts(std::move(client), refreshed_messages);
    if (list) mail_apply_list(*engine, std::move(*list));
}

// The change as a coroutine of the client; it runs only once the catcher has a port.
using MailChange = std::function<asio::awaitable<Status>(MailClient)>;

asio::awaitable<Response> change_mail(std::shared_ptr<engine::Engine> engine, MailChange change) {
    auto client = running_mail_client(*engine);
    if (!client) co_return refused(client.error());
    auto changed = co_await change(*client);
    if (!changed) co_return unavailable(changed.error());
    co_await refresh_mail(std::move(engine), std::move(*client));
    co_return api::ok_response();
}

asio::awaitable<Response> list_handler(Call call) {
    auto query = api::read_query_record<api::MailQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto client = running_mail_client(*call.engine);
    if (!client) co_return refused(client.error());
    auto list = co_await mail_counts(std::move(*client), query->limit);
    if (!list) co_return unavailable(list.error());
    co_return api::json_response(codec::encode_json(*list));
}

asio::awaitable<Response> delete_all_handler(Call call) {
    MailChange change = [](MailClient client) { return delete_mail(std::move(client), std::nullopt); };
    co_return co_await change_mail(call.engine, std::move(change));
}

asio::awaitable<Response> mark_read_handler(Call call) {
    MailChange change = [](MailClient client) { return mark_all_mail_read(std::move(client)); };
    co_return co_await change_mail(call.engine, std::move(change));
}

asio::awaitable<Response> delete_one_handler(Call call) {
    auto id = call.captures.at(0);
    if (auto valid = check_mail_id(id); !valid) co_return refused(valid.error());
    MailChange change = [id](MailClient client) {
        return delete_mail(std::move(client), std::vector<std::string>{id});
    };
    co_return co_await change_mail(call.engine, std::move(change));
}

asio::awaitable<Response> get_handler(Call call) {
    auto id = call.captures.at(0);
    if (auto valid = check_mail_id(id); !valid) co_return refused(valid.error());
    auto client = running_mail_client(*call.engine);
    if (!client) co_return refused(client.error());
    auto message = co_await get_mail_message(*client, id);
    if (!message) co_return unavailable(message.error());
    co_await refresh_mail(call.engine, std::move(*client));
    co_return api::json_response(codec::encode_json(*message));
}

asio::awaitable<Response> raw_handler(Call call) {
    auto id = call.captures.at(0);
    // This route shows the id quoted, escapes and all.
    if (!check_mail_id(id)) co_return refused(Error(debug_quote(id) + std::string(not_a_mail_id_text)));
    auto client = running_mail_client(*call.engine);
    if (!client) co_return refused(client.error());
    auto source = co_await mail_raw(std::move(*client), id);
    if (!source) co_return unavailable(source.error());
    co_return api::plain_response(api::http::status::ok, std::move(*source));
}

} // namespace

void add_mail_routes(api::Router& router) {
    using api::http::verb;
    router.add(verb::get, "/v1/mail", list_handler);
    router.add(verb::delete_, "/v1/mail", delete_all_handler);
    router.add(verb::post, "/v1/mail/read", mark_read_handler);
    router.add(verb::get, "/v1/mail/{id}", get_handler);
    router.add(verb::delete_, "/v1/mail/{id}", delete_one_handler);
    router.add(verb::get, "/v1/mail/{id}/raw", raw_handler);
}

} // namespace wyvel::services
