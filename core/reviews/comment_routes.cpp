#include "core/reviews/comment_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/change_bodies.hpp"
#include "core/api/query.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/time.hpp"
#include "core/changes/changes_of.hpp"
#include "core/changes/changes_state.hpp"
#include "core/changes/operations.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/engine/error_status.hpp"
#include "core/reviews/comment_lines.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"
#include "core/store/records/call_store.hpp"
#include "core/store/safe_relative_path.hpp"

#include <fmt/format.h>

namespace wyvel::reviews {
namespace {

using api::Call;
using api::Response;
using engine::EngineError;
using engine::EngineResult;
namespace http = api::http;
constexpr const char* log_target = "wyvel_core::reviews";

Response refusal(const EngineError& error) { return engine::engine_error_response(error); }
// The sentence and status only: adding a comment writes no git state, so no trust question.
Response changes_refusal(const changes::ChangesError& error) { return refusal(changes::changes_engine_error(error)); }

EngineResult<store::StoreHandle> comment_store_handle(const engine::Engine& engine) {
    if (!store_of(engine))
        return std::unexpected(
            EngineError::other("Comments need Quenlo's database, which couldn't be opened."));
    return *store_of(engine);
}

// Runs `work` on the store thread; the store missing or failing is the engine's Other error.
template <class F>
auto on_store(std::shared_ptr<engine::Engine> engine, F work)
    -> asio::awaitable<EngineResult<typename std::invoke_result_t<F&, store::Connection&>::value_type>> {
    using T = typename std::invoke_result_t<F&, store::Connection&>::value_type;
    auto handle = comment_store_handle(*engine);
    if (!handle) co_return std::unexpected(std::move(handle.error()));
    auto answer = co_await store::call_store(*handle, std::move(work));
    if (!answer) co_return std::unexpected(EngineError::other(answer.error().text()));
    if constexpr (std::is_void_v<T>) co_return EngineResult<void>{};
    else co_return std::move(*answer);
}

// The comment by site and id; none is the invalid-request error that names both.
asio::awaitable<EngineResult<ChangeComment>> load_comment(std::shared_ptr<engine::Engine> engine, std::string site,
                                                         std::string id) {
    auto work = [site, id](store::Connection& conn) { return get_comment(conn, site, id); };
    auto found = co_await on_store(engine, std::move(work));
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (!*found) co_return std::unexpected(EngineError::invalid(no_comment_text(id, site)));
    co_return std::move(**found);
}

Response comment_response(const ChangeComment& comment) { return api::json_response(comment_json(comment)); }

// Moves each unresolved comment to where its line's text is now, outdates or resolves it; any
// trouble reading the files leaves them where they are.
asio::awaitable<EngineResult<void>> bring_up_to_date(std::shared_ptr<engine::Engine> engine, sites::Site site) {
    auto listing = [name = site.name](store::Connection& conn) { return list_comments(conn, name, std::nullopt, false); };
    auto open = co_await on_store(engine, std::move(listing));
    if (!open) co_return std::unexpected(std::move(open.error()));
    if (open->empty()) co_return EngineResult<void>{};
    auto git = changes::git_program(*engine);
    if (!git) co_return EngineResult<void>{};
    std::set<std::string> files;
    for (const auto& c : *open) files.insert(c.file);
    auto read = [engine, git = *git, folder = site.folder, files = std::move(files)] {
        changes::JobPermit permit(*changes_of(*engine));
        return read_commented_files(git, folder, files);
    };
    auto commented = co_await run_blocking(std::move(read));
    std::optional<std::string> trouble;
    if (!commented) trouble = commented.error().message();
    else if (!*commented) trouble = changes::changes_error_text(commented->error());
    if (trouble) {
        log::debug(log_target, "comments stay where they are", {{"site", site.name}, {"error", *trouble}});
        co_return EngineResult<void>{};
    }
    const auto& read_files = **commented;
    std::vector<CommentSync> updates;
    for (const auto& comment : *open) {
        auto file = read_files.files.find(comment.file);
        if (file == read_files.files.end()) continue;
        if (auto change = comment_change(comment, file->second, read_files.head)) updates.push_back(std::move(*change));
    }
    if (updates.empty()) co_return EngineResult<void>{};
    auto apply = [name = site.name, head = read_files.head, at = static_cast<std::uint64_t>(now_ms()),
                  updates = std::move(updates)](store::Connection& conn) {
        return apply_comment_anchors(conn, name, head, at, updates);
    };
    co_return co_await on_store(engine, std::move(apply));
}

asio::awaitable<Response> list_handler(Call call) {
    auto query = api::read_query_record<api::CommentListQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto site = sites::site_by_name(*call.engine, call.captures.at(0));
    if (!site) co_return refusal(site.error());
    auto synced = co_await bring_up_to_date(call.engine, *site);
    if (!synced) co_return refusal(synced.error());
    auto listing = [name = site->name, all = query->resolved](store::Connection& conn) {
        return list_comments(conn, name, std::nullopt, all);
    };
    auto comments = co_await on_store(call.engine, std::move(listing));
    if (!comments) co_return refusal(comments.error());
    auto out = nlohmann::json::array();
    for (const auto& c : *comments) out.push_back(comment_json(c));
    co_return api::json_response(out);
}

asio::awaitable<Response> add_handler(Call call, api::NewComment body) {
    auto text = check_comment_body(body.body);
    if (!text) co_return refusal(text.error());
    auto site = sites::site_by_name(*call.engine, call.captures.at(0));
    if (!site) co_return refusal(site.error());
    if (auto handle = comment_store_handle(*call.engine); !handle) co_return refusal(handle.error());
    if (!store::is_safe_relative_path(body.file))
        co_return changes_refusal(changes::ChangesError::of(changes::ChangesErrorKind::not_changed, body.file));
    auto git = changes::git_program(*call.engine);
    if (!git) co_return changes_refusal(changes::ChangesError::of(changes::ChangesErrorKind::no_git));
    auto anchoring = [engine = call.engine, git = *git, folder = site->folder, file = body.file, line = body.line] {
        changes::JobPermit permit(*changes_of(*engine));
        return anchor_comment_line(git, folder, file, line);
    };
    auto anchored = co_await run_blocking(std::move(anchoring));
    if (!anchored) co_return api::error_response({anchored.error().message(), 500});
    if (!*anchored) co_return changes_refusal(anchored->error());
    if (!**anchored) {
        co_return refusal(EngineError::invalid(
            fmt::format("Line {} isn't in {} any more. Refresh and try again.", body.line, body.file)));
    }
    auto& anchor = ***anchored;
    ChangeComment comment;
    comment.id = new_comment_id();
    comment.site = site->name;
    comment.file = body.file;
    comment.line = body.line;
    comment.line_text = std::move(anchor.line_text);
    comment.on_change = anchor.on_change;
    comment.head = std::move(anchor.head);
    comment.body = std::move(*text);
    comment.created_ms = static_cast<std::uint64_t>(now_ms());
    auto adding = [comment](store::Connection& conn) { return add_comment_within_limit(conn, comment); };
    auto added = co_await on_store(call.engine, std::move(adding));
    if (!added) co_return refusal(added.error());
    if (!*added) co_return refusal(EngineError::invalid(comment_limit_text(site->name)));
    co_return comment_response(comment);
}

asio::awaitable<Response> keep_handler(Call call) {
    auto site = sites::site_by_name(*call.engine, call.captures.at(0));
    if (!site) co_return refusal(site.error());
    const auto id = call.captures.at(1);
    auto keeping = [name = site->name, id](store::Connection& conn) { return keep_comment(conn, name, id); };
    auto kept = co_await on_store(call.engine, std::move(keeping));
    if (!kept) co_return refusal(kept.error());
    if (!*kept) co_return refusal(EngineError::invalid(no_comment_text(id, site->name)));
    auto comment = co_await load_comment(call.engine, site->name, id);
    if (!comment) co_return refusal(comment.error());
    co_return comment_response(*comment);
}

asio::awaitable<Response> delete_handler(Call call) {
    auto site = sites::site_by_name(*call.engine, call.captures.at(0));
    if (!site) co_return refusal(site.error());
    const auto id = call.captures.at(1);
    auto deleting = [name = site->name, id](store::Connection& conn) { return delete_comment(conn, name, id); };
    auto deleted = co_await on_store(call.engine, std::move(deleting));
    if (!deleted) co_return refusal(deleted.error());
    if (!*deleted) co_return refusal(EngineError::invalid(no_comment_text(id, site->name)));
    co_return api::ok_response();
}

EngineError resolved_error() { return EngineError::invalid("That comment is resolved, so it can't be edited."); }

asio::awaitable<Response> edit_handler(Call call, api::CommentBody body) {
    auto text = check_comment_body(body.body);
    if (!text) co_return refusal(text.error());
    auto site = sites::site_by_name(*call.engine, call.captures.at(0));
    if (!site) co_return refusal(site.error());
    const auto id = call.captures.at(1);
    auto comment = co_await load_comment(call.engine, site->name, id);
    if (!comment) co_return refusal(comment.error());
    if (comment->by == CommentAuthor::model) co_return refusal(EngineError::invalid("Only your own comments can be edited."));
    if (comment->state == CommentState::resolved) co_return refusal(resolved_error());
    auto editing = [name = site->name, id, text = *text](store::Connection& conn) {
        return edit_own_comment(conn, name, id, text);
    };
    auto edited = co_await on_store(call.engine, std::move(editing));
    if (!edited) co_return refusal(edited.error());
    auto again = co_await load_comment(call.engine, site->name, id);
    if (!again) co_return refusal(again.error());
    if (!*edited) co_return refusal(resolved_error());
    co_return comment_response(*again);
}

bool only_blanks(std::string_view body) {
    return body.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

Response resolve_body_refusal(std::string_view detail) {
    return refusal(EngineError::invalid(
        fmt::format(R"(Send nothing, or {{"agent": true, "by": "name"}} for an agent, to resolve a comment{}.)", detail)));
}

asio::awaitable<Response> resolve_handler(Call call) {
    std::optional<api::ResolveBody> asked;
    if (const std::string_view raw = call.request.body(); !only_blanks(raw)) {
        auto read = codec::decode_json<api::ResolveBody>(raw);
        if (!read) co_return resolve_body_refusal(fmt::format(" ({})", read.error().detail()));
        if (read->by && !read->agent) co_return resolve_body_refusal("");
        asked = std::move(*read);
    }
    const bool agent = asked && asked->agent;
    auto site = sites::site_by_name(*call.engine, call.captures.at(0));
    if (!site) co_return refusal(site.error());
    const auto id = call.captures.at(1);
    auto comment = co_await load_comment(call.engine, site->name, id);
    if (!comment) co_return refusal(comment.error());
    if (agent && comment->by == CommentAuthor::model && !comment->kept)
        co_return refusal(EngineError::invalid("That comment isn't one agents can see."));
    auto resolving = [name = site->name, id, at = static_cast<std::uint64_t>(now_ms()),
                      by = agent ? agent_resolver_name(asked->by) : std::string("you")](store::Connection& conn) {
        return resolve_comment(conn, name, id, at, by);
    };
    auto resolved = co_await on_store(call.engine, std::move(resolving));
    if (!resolved) co_return refusal(resolved.error());
    auto again = co_await load_comment(call.engine, site->name, id);
    if (!again) co_return refusal(again.error());
    co_return comment_response(*again);
}

} // namespace

void add_routes(api::Router& router) {
    using http::verb;
    router.add(verb::get, "/v1/sites/{name}/changes/comments", list_handler);
    api::add(router, verb::post, "/v1/sites/{name}/changes/comments", api::with_body<api::NewComment>(add_handler));
    api::add(router, verb::post, "/v1/sites/{name}/changes/comments/{id}", api::with_body<api::CommentBody>(edit_handler));
    router.add(verb::delete_, "/v1/sites/{name}/changes/comments/{id}", delete_handler);
    router.add(verb::post, "/v1/sites/{name}/changes/comments/{id}/keep", keep_handler);
    router.add(verb::post, "/v1/sites/{name}/changes/comments/{id}/resolve", resolve_handler);
}

} // namespace wyvel::reviews
