#include "core/chat/assist_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/change_bodies.hpp"
#include "core/api/project_bodies.hpp"
#include "core/chat/file_review.hpp"
#include "core/engine/error_status.hpp"

namespace wyvel::chat {
namespace {

using api::Call;
using api::Response;

asio::awaitable<Response> review_handler(Call call, api::ReviewBody body) {
    std::optional<Selection> selection;
    if (body.selection) selection = Selection{body.selection->start, body.selection->end};
    auto reviewed = co_await review_file_change(call.engine, call.captures.at(0), body.path, selection);
    if (!reviewed) co_return engine::engine_error_response(reviewed.error());
    nlohmann::json out = nlohmann::json::array();
    for (const auto& comment : *reviewed) out.push_back(reviews::comment_json(comment));
    co_return api::json_response(out);
}

asio::awaitable<Response> cancel_handler(Call call, api::ReviewCancelBody body) {
    cancel_review(*call.engine, call.captures.at(0), body.path);
    co_return api::ok_response();
}

} // namespace

void add_assist_routes(api::Router& router) {
    using api::http::verb;
    api::add(router, verb::post, "/v1/sites/{name}/changes/review", api::with_body<api::ReviewBody>(review_handler));
    api::add(router, verb::post, "/v1/sites/{name}/changes/review/cancel",
             api::with_body<api::ReviewCancelBody>(cancel_handler));
}

} // namespace wyvel::chat
