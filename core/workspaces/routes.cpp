/*
 * Answers the HTTP calls about workspaces by handing them to the job and view functions and
 * turning the results into responses. Handlers that list, add, merge, remove or preview pack their
 * inputs into a lambda, which takes a job permit and runs on the blocking pool. answer_of and
 * ok_of wait for that lambda and map its errors. Cancelling and dismissing call the job functions
 * directly, with neither permit nor pool. add_routes ties each handler to its path.
 */
#include "core/workspaces/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/site_bodies.hpp"
#include "core/changes/changes_of.hpp"
#include "core/changes/changes_state.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/error_status.hpp"
#include "core/workspaces/jobs.hpp"
#include "core/workspaces/workspace_ops.hpp"

namespace wyvel::workspaces {
namespace {

using api::Call;
using api::Response;
namespace http = api::http;

// std::get throws when the variant holds something else, so a further alternative in
// changes::Failure would need its own branch here before the last line.
Response failure_response(const changes::Failure& failure) {
    if (auto* e = std::get_if<changes::ChangesError>(&failure)) return changes::changes_error_response(*e);
    return engine::engine_error_response(std::get<engine::EngineError>(failure));
}

Response refusal_422(const std::string& detail) {
    return api::plain_response(http::status::unprocessable_entity,
                               "Failed to deserialize the JSON body into the target type: " + detail);
}

// Runs a request on the blocking pool; `answer` turns its success into the response.
template <class F, class A>
asio::awaitable<Response> answer_of(F work, A answer) {
    // The result has two layers: the outer error comes from running the work and becomes a 500,
    // the inner one is the work's own failure and gets the status that fits it. The outer layer
    // has to be tested first, because *done has no meaning without a value.
    auto done = co_await run_blocking(std::move(work));
    if (!done) co_return api::error_response({done.error().message(), 500});
    if (!*done) co_return failure_response(done->error());
    co_return answer(**done);
}

// Works as answer_of does, but never looks at the success value, so it also fits work whose inner
// result carries nothing.
template <class F>
asio::awaitable<Response> ok_of(F work) {
    auto done = co_await run_blocking(std::move(work));
    if (!done) co_return api::error_response({done.error().message(), 500});
    if (!*done) co_return failure_response(done->error());
    co_return api::ok_response();
}

asio::awaitable<Response> list_handler(Call call) {
    // The lambda keeps its own copies of the engine handle and the name, as it runs on another
    // thread than the coroutine. The name is the path's first capture, here the site's; at(0)
    // would throw if a route had none.
    auto work = [engine = call.engine, name = call.captures.at(0)] {
        // Holds one of the git job permits, as the changes reads do.
        changes::JobPermit permit(*changes_of(*engine));
        return workspaces_view(*engine, name);
    };
    auto answer = [](const api::WorkspacesView& view) { return api::json_text(http::status::ok, codec::write_sorted_json(view)); };
    co_return co_await answer_of(std::move(work), answer);
}

asio::awaitable<Response> add_handler(Call call, api::AddWorkspace body) {
    // The executor has to be fetched here: the lambda below is no coroutine and can't co_await,
    // yet the job it starts needs one.
    auto executor = co_await asio::this_coro::executor;
    // Marked mutable because the body is moved out of the capture, which also means the lambda can
    // run just once.
    auto work = [engine = call.engine, name = call.captures.at(0), body = std::move(body), executor]() mutable {
        // The permit is a local of the lambda, so it is held until the start call returns and not
        // for work that carries on after that.
        changes::JobPermit permit(*changes_of(*engine));
        return start_workspace_add(engine, name, std::move(body), executor);
    };
    auto answer = [](const api::WorkspaceView& view) { return api::json_text(http::status::ok, codec::write_sorted_json(view)); };
    co_return co_await answer_of(std::move(work), answer);
}

// Keeps the wire's choice and its two strings consistent. trustAndRun needs both, and neither may
// be empty; with another choice their mere presence is refused, so skip with a digest of "" fails
// too.
std::expected<changes::HookChoice, std::string> hooks_choice_from_wire(api::HookChoice hooks,
                                                                       const std::optional<std::string>& fingerprint,
                                                                       const std::optional<std::string>& digest) {
    using changes::HookChoiceKind;
    if (hooks == api::HookChoice::trust_and_run) {
        if (!fingerprint || fingerprint->empty() || !digest || digest->empty())
            return std::unexpected("trustAndRun needs the fingerprint and digest the trust question showed");
        return changes::HookChoice{HookChoiceKind::trust_and_run, *fingerprint, *digest};
    }
    if (fingerprint || digest) return std::unexpected("fingerprint and digest go only with trustAndRun");
    // Whatever is neither trust_and_run nor skip ends as ask, so a value added to the wire enum
    // would silently ask until it gets its own case.
    return changes::HookChoice{hooks == api::HookChoice::skip ? HookChoiceKind::skip : HookChoiceKind::ask, {}, {}};
}

asio::awaitable<Response> merge_handler(Call call, api::MergeWire body) {
    auto choice = hooks_choice_from_wire(body.hooks, body.fingerprint, body.digest);
    // A contradictory body is refused before a permit is taken or the pool is used, so nothing has
    // started when the 422 goes out.
    if (!choice) co_return refusal_422(choice.error());
    MergeRequest request{body.push, body.remove, std::move(*choice), std::move(body.ssh_auth_sock)};
    auto executor = co_await asio::this_coro::executor;
    auto work = [engine = call.engine, name = call.captures.at(0), request = std::move(request), executor]() mutable {
        changes::JobPermit permit(*changes_of(*engine));
        return start_workspace_merge(engine, name, std::move(request), executor);
    };
    co_return co_await ok_of(std::move(work));
}

asio::awaitable<Response> remove_handler(Call call, api::RemoveWorkspaceBody body) {
    auto executor = co_await asio::this_coro::executor;
    auto work = [engine = call.engine, name = call.captures.at(0), force = body.force, executor] {
        changes::JobPermit permit(*changes_of(*engine));
        return start_workspace_removal(engine, name, force, executor);
    };
    co_return co_await ok_of(std::move(work));
}

asio::awaitable<Response> removal_preview_handler(Call call) {
    auto work = [engine = call.engine, name = call.captures.at(0)] {
        changes::JobPermit permit(*changes_of(*engine));
        return build_removal_preview(*engine, name);
    };
    auto answer = [](const api::WorkspaceRemoval& preview) { return api::json_text(http::status::ok, codec::write_sorted_json(preview)); };
    co_return co_await answer_of(std::move(work), answer);
}

// Runs on the coroutine itself, so a cancel doesn't have to wait for a job permit that other git
// work holds.
asio::awaitable<Response> cancel_handler(Call call) {
    auto cancelled = cancel_workspace_job(*call.engine, call.captures.at(0));
    if (!cancelled) co_return engine::engine_error_response(cancelled.error());
    co_return api::ok_response();
}

// Answers ok whatever the name is, since nothing is read back from the call.
asio::awaitable<Response> dismiss_handler(Call call) {
    dismiss_workspace_job(*call.engine, call.captures.at(0));
    co_return api::ok_response();
}

} // namespace

void add_routes(api::Router& router) {
    using http::verb;
    // The {name} capture is a site under /v1/sites and a workspace under /v1/workspaces. Handlers
    // wrapped in with_body take the parsed body as their second argument, so that type must match
    // the template argument.
    router.add(verb::get, "/v1/sites/{name}/workspaces", list_handler);
    api::add(router, verb::post, "/v1/sites/{name}/workspaces", api::with_body<api::AddWorkspace>(add_handler));
    api::add(router, verb::post, "/v1/workspaces/{name}/merge", api::with_body<api::MergeWire>(merge_handler));
    api::add(router, verb::post, "/v1/workspaces/{name}/remove", api::with_body<api::RemoveWorkspaceBody>(remove_handler));
    router.add(verb::get, "/v1/workspaces/{name}/removal", removal_preview_handler);
    router.add(verb::post, "/v1/workspaces/{name}/cancel", cancel_handler);
    router.add(verb::post, "/v1/workspaces/{name}/dismiss", dismiss_handler);
}

} // namespace wyvel::workspaces
