/*
 * Answers the HTTP routes for a site's calls: the collection and its folders and environments,
 * sends and their history, sign-ins, cookies, exports and the project folder. A handler moves the
 * path's captures and the decoded body into a job, and most jobs run through `blocking`, which
 * turns their result or error into the response. Sends, curl texts, Sanctum sign-ins and the
 * site's routes are awaited directly instead. History and signed-in users live in the state that
 * calls_state returns, and are read under that state's locks. add_routes at the end ties paths to
 * handlers, and its order of braces fixes which capture is which.
 */
#include "core/calls/calls_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/project_bodies.hpp"
#include "core/api/query.hpp"
#include "core/calls/sending/call_send.hpp"
#include "core/calls/calls_export.hpp"
#include "core/calls/calls_ops.hpp"
#include "core/calls/calls_project.hpp"
#include "core/calls/calls_state.hpp"
#include "core/calls/sending/oauth_sign_in.hpp"
#include "core/calls/site_routes.hpp"
#include "core/calls/sending/outgoing.hpp"
#include "core/api/event.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/engine_error.hpp"
#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site_registry.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/error_status.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <charconv>
#include <functional>
#include <set>

namespace wyvel::calls {
namespace {

using api::Call;
using api::Response;
using http = boost::beast::http::verb;
using engine::EngineResult;

// Answers keep their members in name order, as clients compare them.
template <class T>
Response json_of(const T& value) {
    // The conversion does the sorting: a plain nlohmann::json object is a std::map, while
    // encode_json gives members in their declared order. A record with name before id goes out
    // with id first.
    return api::json_response(nlohmann::json(codec::encode_json(value)));
}

// A send and the cookies the jar keeps go out in their records' own member order, which their
// readers fix.
template <class T>
Response record_of(const T& value) {
    // Passed on without the conversion in json_of, which would reorder the members.
    return api::json_response(codec::encode_json(value));
}

// Turns an engine result into a response: an error through engine_error_response, a result without
// a value as a plain ok, and a value as JSON with sorted members. Records whose member order
// matters must go through record_of instead.
template <class T>
Response answer(const EngineResult<T>& result) {
    if (!result) return engine::engine_error_response(result.error());
    // This has to be `if constexpr`, since a void result has no value for json_of to encode and
    // the other branch wouldn't compile.
    if constexpr (std::is_void_v<T>) return api::ok_response();
    else return json_of(*result);
}

// Runs `work(engine)` on the blocking pool and answers its result.
template <class F>
asio::awaitable<Response> blocking(std::shared_ptr<engine::Engine> engine, F work) {
    // The job holds its own shared pointer, so the engine outlives work still running on the pool.
    // It is mutable because many handlers pass work that moves its captured body out, which also
    // means it can run just once.
    auto job = [engine, work = std::move(work)]() mutable { return work(*engine); };
    auto done = co_await run_blocking(std::move(job));
    // Two layers can fail: the pool's run of the job, answered here as a 500, and the work itself,
    // whose error `answer` turns into its own status.
    if (!done) co_return api::error_response({done.error().message(), 500});
    co_return answer(*done);
}

// Reads a whole text as an unsigned decimal number, with one leading plus allowed: "+7" is 7,
// while "", "-1", "++7" and "7x" give nothing. A number past 64 bits gives nothing too, rather
// than a wrapped one.
std::optional<std::uint64_t> send_id(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first character it can't use and still reports success, so the end
    // is compared as well: "7x" would otherwise pass as 7.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

Response bad_send_id() { return api::error_response({"A send id is a number.", 400}); }

asio::awaitable<Response> view_handler(Call call) {
    // captures[0] is the first part in braces of the route's path, here the site's name. For
    // routes such as /v1/calls/{id} it is the record's id.
    auto work = [site = call.captures[0]](engine::Engine& e) { return site_calls_view(e, site); };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> add_call_handler(Call call, api::calls::CallBody body) {
    // The lambda must be mutable: in a const one, std::move(body) would copy the body instead of
    // moving it.
    auto work = [site = call.captures[0], body = std::move(body)](engine::Engine& e) mutable {
        return add_call(e, site, std::move(body));
    };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> change_call_handler(Call call, api::calls::CallChange change) {
    // The route names no site, so the engine has to find the call, and with it the site, from the
    // id.
    auto work = [id = call.captures[0], change = std::move(change)](engine::Engine& e) mutable {
        return change_call(e, id, std::move(change));
    };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> delete_call_handler(Call call) {
    auto work = [id = call.captures[0]](engine::Engine& e) { return delete_call(e, id); };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> examples_handler(Call call) {
    // The return type is spelled out because the two returns differ, one a plain vector and one
    // the list moved out of its result, and a lambda can't deduce one type from both.
    auto work = [id = call.captures[0]](engine::Engine& e) -> EngineResult<std::vector<CallExample>> {
        auto list = load_call_examples(calls_state(e).store, id);
        // No such call has no examples.
        if (!list) return std::vector<CallExample>{};
        return std::move(*list);
    };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> keep_example_handler(Call call, api::calls::ExampleBody body) {
    // The client names an earlier send by its id instead of posting the response, so what is kept
    // comes from the engine's own record.
    auto work = [id = call.captures[0], send = body.send](engine::Engine& e) {
        return keep_send_as_example(e, id, send);
    };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> add_folder_handler(Call call, api::calls::FolderBody body) {
    auto work = [site = call.captures[0], body = std::move(body)](engine::Engine& e) mutable {
        return add_call_folder(e, site, std::move(body));
    };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> change_folder_handler(Call call, api::calls::FolderChange change) {
    auto work = [id = call.captures[0], change = std::move(change)](engine::Engine& e) mutable {
        return change_call_folder(e, id, std::move(change));
    };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> delete_folder_handler(Call call) {
    auto work = [id = call.captures[0]](engine::Engine& e) { return delete_call_folder(e, id); };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> add_environment_handler(Call call, api::calls::EnvironmentBody body) {
    auto work = [site = call.captures[0], body = std::move(body)](engine::Engine& e) mutable {
        return add_call_environment(e, site, std::move(body));
    };
    co_return co_await blocking(call.engine, std::move(work));
}

// Takes the same body as adding an environment. Calls and folders have a separate change type for
// this.
asio::awaitable<Response> change_environment_handler(Call call, api::calls::EnvironmentBody body) {
    auto work = [id = call.captures[0], body = std::move(body)](engine::Engine& e) mutable {
        return change_call_environment(e, id, std::move(body));
    };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> delete_environment_handler(Call call) {
    auto work = [id = call.captures[0]](engine::Engine& e) { return delete_call_environment(e, id); };
    co_return co_await blocking(call.engine, std::move(work));
}

// A send that got no response, or whose checks failed, is still a normal answer with its record:
// the outcome is inside it. An error status here means the engine refused to send at all.
asio::awaitable<Response> send_handler(Call call, api::calls::SendInput input) {
    auto sent = co_await send_site_call(call.engine, call.captures[0], std::move(input));
    if (!sent) co_return engine::engine_error_response(sent.error());
    co_return record_of(*sent);
}

// One call's line in the report of a run. Passed and failed count its checks, so both stay 0 when
// no response came.
struct RunItem {
    std::string call;
    std::string name;
    std::string method;
    std::uint64_t sent = 0;
    // Set just when a response arrived; a failed or stopped send leaves it empty.
    std::optional<std::uint16_t> status;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    // The first failed check's message, or the reason no response came. Empty when nothing went
    // wrong.
    std::optional<std::string> message;
};
struct RunResult {
    std::vector<RunItem> results;
    double total_ms = 0;
    // Set when a failed call ended the run because the client asked to stop on failure.
    bool stopped_early = false;
};

// Writes the report by hand with the names clients read, such as totalMs for total_ms. A missing
// status or message is left out rather than sent as null.
nlohmann::json run_json(const RunResult& run) {
    // Starts as an array, because a default json value is null and a run without calls should
    // answer an empty list.
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : run.results) {
        nlohmann::json j = {{"call", item.call}, {"name", item.name},     {"method", item.method},
                            {"sent", item.sent}, {"passed", item.passed}, {"failed", item.failed}};
        if (item.status) j["status"] = *item.status;
        if (item.message) j["message"] = *item.message;
        items.push_back(std::move(j));
    }
    return {{"results", std::move(items)}, {"totalMs", run.total_ms}, {"stoppedEarly", run.stopped_early}};
}

// Sends a site's calls, or those under one folder, one after another and reports on each. It first
// fixes the list and its order, then awaits each send before starting the next. The body is
// optional: without one, the whole site runs with the defaults of RunCallsBody.
asio::awaitable<Response> run_handler(Call call) {
    api::calls::RunCallsBody body;
    auto read = api::read_optional_json_body<api::calls::RunCallsBody>(call);
    if (!read) co_return std::move(read.error());
    if (*read) body = std::move(**read);
    const std::string site = call.captures[0];
    auto& store = calls_state(*call.engine).store;
    auto collection = collect_site_calls(store, site);
    if (body.folder) {
        // An unknown folder is refused here. Left to the walk, it would match no calls and look
        // like a run that went well.
        if (auto folder = find_call_folder(store, *body.folder); !folder) {
            co_return engine::engine_error_response(engine::EngineError::invalid(calls_error_text(folder.error())));
        }
    }
    // Depth first: a folder's own calls, then each sub-folder's; each folder once.
    std::vector<const CallView*> order;
    // Guards the recursion against folders that are each other's parents: with f-1 under f-2 and
    // f-2 under f-1, the walk would never end. The top level has no id and needs no guard, since
    // the recursion passes folder ids.
    std::set<std::string> visited;
    // A std::function because the lambda calls itself and needs a name with a known type to do so.
    std::function<void(const std::optional<std::string>&)> walk = [&](const std::optional<std::string>& folder) {
        if (folder && !visited.insert(*folder).second) return;
        for (const auto& c : collection.calls) {
            // Two empty optionals are equal, so at the top level this picks the calls without a
            // folder. The pointers lead into `collection`, which must stay unchanged until the
            // last send is done.
            if (c.folder == folder) order.push_back(&c);
        }
        for (const auto& f : collection.folders) {
            // Goes down at once, before the next sibling. With call A at the top, B in folder F, C
            // in F's sub-folder and D in a second folder, the order is A, B, C, D.
            if (f.parent == folder) walk(f.id);
        }
    };
    // Without a folder the walk starts at the top and covers the whole site.
    walk(body.folder);
    RunResult run;
    // The steady clock isn't moved by changes to the system time, so the total can't come out
    // negative.
    const auto start = std::chrono::steady_clock::now();
    for (const auto* c : order) {
        api::calls::SendInput input;
        // The send names the call by id alone, while the name and method in the report come from
        // the collection gathered before the first send.
        input.call = c->id;
        input.environment = body.environment;
        input.target = body.target;
        input.sender = body.sender;
        auto sent = co_await send_site_call(call.engine, site, input);
        // A send the engine refuses (a site not shared, a call deleted meanwhile) refuses the run.
        if (!sent) co_return engine::engine_error_response(sent.error());
        RunItem item;
        item.call = c->id;
        item.name = c->name;
        item.method = c->request.method;
        item.sent = sent->id;
        bool failed = false;
        if (const auto* response = std::get_if<ResponseOutcome>(&sent->outcome)) {
            item.status = response->status;
            for (const auto& check : response->checks) {
                if (check.passed) {
                    ++item.passed;
                } else if (item.failed++ == 0) {
                    item.message = check.message;
                }
            }
            // Checks alone decide: a response with status 500 and no checks doesn't count as
            // failed.
            failed = item.failed > 0;
        } else if (const auto* failure = std::get_if<FailedOutcome>(&sent->outcome)) {
            item.message = failure->message;
            failed = true;
        } else {
            item.message = "Stopped.";
            failed = true;
        }
        // Added before the stop is considered, so the call that ended the run is in the report.
        run.results.push_back(std::move(item));
        if (failed && body.stop_on_failure) {
            run.stopped_early = true;
            break;
        }
    }
    run.total_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    co_return api::json_response(run_json(run));
}

// Signs in with the Sanctum settings of a call or folder. It finds the request and its folders,
// builds the variables, picks the auth that applies, works out the address, signs in, and answers
// the record the sign-in left in the shared state.
asio::awaitable<Response> sign_in_handler(Call call, api::calls::SignInBody body) {
    auto& state = calls_state(*call.engine);
    const std::string site = call.captures[0];
    // Each sign-in starts from an empty jar.
    forget_site_cookies(state.cookies, site);
    auto found_site = sites::site_by_name(*call.engine, site);
    if (!found_site) co_return engine::engine_error_response(found_site.error());
    // The call or folder whose sanctum auth signs in.
    std::optional<std::string> folder;
    // Stands in when body.call names a folder, which has no request of its own: the address / then
    // resolves against the site's own URL.
    CallRequest request;
    request.method = "GET";
    request.url = "/";
    // body.call may be a call's id or a folder's. Calls are tried first, and when neither is
    // found, the refusal carries the error of the call lookup.
    if (auto found = lookup_call(state.store, body.call)) {
        request = found->request;
        folder = found->folder;
    } else if (auto f = find_call_folder(state.store, body.call)) {
        // Leaves the choice of auth to the folder chain, so the folder's own settings, or those it
        // inherits, are used.
        request.auth = api::calls::InheritAuth{};
        folder = f->id;
    } else {
        co_return engine::engine_error_response(engine::EngineError::invalid(calls_error_text(found.error())));
    }
    const auto chain = call_folder_chain(*call.engine, folder);
    auto vars = build_send_scope(*call.engine, *found_site, request, chain, body.environment, false);
    if (!vars) co_return engine::engine_error_response(vars.error());
    // Kept as a local because `auth` points into it and is still used after the sign-in suspends.
    // Taking the pointer from a temporary would leave it dangling.
    const Auth chosen = effective_auth(request, chain);
    const auto* auth = std::get_if<api::calls::SanctumAuth>(&chosen);
    if (!auth) {
        co_return engine::engine_error_response(engine::EngineError::invalid("This call doesn't sign in with Sanctum."));
    }
    // A refusal may quote the address, the e-mail or the site's answer, each filled from the
    // environment: its secret values are masked as in a send's record.
    auto refused = [&vars](engine::EngineError error) {
        // An error can carry something other than a text, and that passes through as it is. Errors
        // returned before `vars` was built don't come this way, as there are no secret values to
        // mask with yet.
        if (auto* text = std::get_if<std::string>(&error.carried)) *text = mask_secrets(*text, vars->secrets);
        return engine::engine_error_response(error);
    };
    // Variables are filled in before the address is resolved, since one may hold the host or part
    // of the path. A relative address then gets the site.url variable as its base.
    auto address = substitute_call_vars(request.url, *vars);
    if (!address) co_return refused(engine::EngineError::invalid(address.error().message()));
    auto url = resolve_call_address(*address, lookup_call_var(*vars, "site.url"));
    if (!url) co_return refused(engine::EngineError::invalid(url.error().message()));
    ReachContext context;
    context.site = *found_site;
    context.engine = call.engine;
    context.stop = std::make_shared<StopSignal>();
    context.resolver = state.resolver;
    auto signed_in = co_await sanctum_sign_in(call.engine, context, site, *url, *vars, *auth);
    if (!signed_in) co_return refused(signed_in.error());
    // Sent just after a sign-in that worked, so listeners know to fetch the site's calls again.
    events_of(*call.engine)->send(api::CallsEvent{site});
    std::optional<SignedIn> record;
    {
        // The record is copied out so that the lock covers the lookup and nothing else. No
        // co_await may come inside this block, or the lock would be held while the coroutine is
        // suspended.
        std::lock_guard lock(state.signed_in_lock);
        if (auto it = state.signed_in.find(site); it != state.signed_in.end()) record = it->second;
    }
    // The sign-in and this lookup are separate steps, so the record can be gone by now if
    // something removed it in between.
    if (!record) co_return api::error_response({"Signed in, but Quenlo lost track of it.", 500});
    co_return json_of(*record);
}

// Takes the same input as a send, so a client can ask for the curl text of exactly what it would
// send.
asio::awaitable<Response> curl_handler(Call call, api::calls::SendInput input) {
    auto text = co_await call_as_curl(call.engine, call.captures[0], std::move(input));
    if (!text) co_return engine::engine_error_response(text.error());
    co_return api::json_response(nlohmann::json{{"text", *text}});
}

asio::awaitable<Response> oauth_handler(Call call, api::calls::OauthBody body) {
    // Not run through `blocking`, which would answer the address as a bare JSON string; clients
    // get an object with a url member.
    auto job = [engine = call.engine, site = call.captures[0], body = std::move(body)] {
        return start_oauth_sign_in(*engine, site, body.owner, body.environment);
    };
    auto done = co_await run_blocking(std::move(job));
    if (!done) co_return api::error_response({done.error().message(), 500});
    // `done` holds the pool's outcome and, inside it, the engine's. That is why one star reaches
    // the engine's error and two the address.
    if (!*done) co_return engine::engine_error_response(done->error());
    co_return api::json_response(nlohmann::json{{"url", **done}});
}

asio::awaitable<Response> other_hosts_handler(Call call, api::EnabledBody body) {
    auto work = [site = call.captures[0], enabled = body.enabled](engine::Engine& e) {
        return set_calls_other_hosts(e, site, enabled);
    };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> site_routes_handler(Call call) {
    // The query is read before any work starts, so a bad one is refused without asking the site
    // for its routes.
    auto query = api::read_query_record<api::calls::RoutesQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto routes = co_await read_site_routes(call.engine, call.captures[0], query->refresh,
                                            query->sender == api::calls::CallSender::you);
    co_return answer(routes);
}

asio::awaitable<Response> export_handler(Call call) {
    auto query = api::read_query_record<api::calls::CallExportQuery>(call.query);
    if (!query) co_return std::move(query.error());
    // A missing format means http. Any other value is refused by name, so a client doesn't take
    // one format for another.
    const auto format = query->format.value_or("http");
    if (format != "http") {
        co_return api::error_response({fmt::format("{} isn't an export format. Use http, or post a folder.", format), 400});
    }
    // As in oauth_handler, the job is run by hand to wrap the text in an object.
    auto job = [engine = call.engine, site = call.captures[0]] { return export_site_calls(*engine, site); };
    auto done = co_await run_blocking(std::move(job));
    if (!done) co_return api::error_response({done.error().message(), 500});
    if (!*done) co_return engine::engine_error_response(done->error());
    co_return api::json_response(nlohmann::json{{"text", **done}});
}

asio::awaitable<Response> export_folder_handler(Call call, api::ExportFolderBody body) {
    auto work = [site = call.captures[0], path = std::move(body.path)](engine::Engine& e) {
        return export_site_calls_to_folder(e, site, path);
    };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> find_send_handler(Call call) {
    auto id = send_id(call.captures[0]);
    if (!id) co_return bad_send_id();
    auto send = find_call_send(*call.engine, *id);
    // An id that is well formed but not found is a 404, while a text that isn't a number was
    // refused with a 400 above.
    if (!send) co_return api::error_response({"That send is gone from History.", 404});
    co_return record_of(*send);
}

asio::awaitable<Response> stop_send_handler(Call call) {
    auto id = send_id(call.captures[0]);
    if (!id) co_return bad_send_id();
    // Whether something was stopped is told in the answer's body, not by its status.
    co_return api::json_response(nlohmann::json{{"stopped", stop_call_send(*call.engine, *id)}});
}

// Lists a site's recent sends, newest first, optionally those of one call. A site without history
// gets an empty list, not an error.
asio::awaitable<Response> history_handler(Call call) {
    auto query = api::read_query_record<api::calls::CallHistoryQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto& state = calls_state(*call.engine);
    // 100 unless asked; never more than the history keeps.
    const std::uint64_t count = std::min<std::uint64_t>(query->limit.value_or(100), max_recent_sends);
    std::vector<CallSend> out;
    // Needs its own way out: the loop compares the size after adding a send, so a limit of 0 would
    // still give one.
    if (count == 0) co_return record_of(out);
    {
        // The history is shared, so the sends are copied under the lock and encoded after it is
        // released.
        std::lock_guard lock(state.recent_lock);
        if (auto it = state.recent.find(call.captures[0]); it != state.recent.end()) {
            // Sends are kept oldest first, so going backwards gives the newest first and stops as
            // soon as enough are found.
            for (auto send = it->second.rbegin(); send != it->second.rend(); ++send) {
                // Skipped before counting, so the limit applies to matching sends. With limit 2
                // and call c-1, a history of c-2, c-1, c-3, c-1 gives both sends of c-1.
                if (query->call && send->call != query->call) continue;
                out.push_back(*send);
                if (out.size() >= count) break;
            }
        }
    }
    co_return record_of(out);
}

asio::awaitable<Response> cookies_handler(Call call) {
    co_return record_of(site_cookies(calls_state(*call.engine).cookies, call.captures[0]));
}

asio::awaitable<Response> forget_cookies_handler(Call call) {
    // Answers ok whether or not the site had cookies, so a repeated request does no harm.
    forget_call_cookies(*call.engine, call.captures[0]);
    co_return api::ok_response();
}

asio::awaitable<Response> forget_captured_handler(Call call) {
    forget_captured_values(*call.engine, call.captures[0]);
    co_return api::ok_response();
}

asio::awaitable<Response> forget_token_handler(Call call) {
    // This route has two captures: the site's name and then the owner of the token, in the order
    // of the path.
    auto work = [site = call.captures[0], owner = call.captures[1]](engine::Engine& e) {
        return forget_oauth_token(e, site, owner);
    };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> project_handler(Call call, api::calls::ProjectBody body) {
    auto work = [site = call.captures[0], folder = std::move(body.folder)](engine::Engine& e) mutable {
        // Without a folder in the body, the empty optional goes through and unties the site's
        // calls from their folder.
        return set_site_calls_folder(e, site, std::move(folder));
    };
    co_return co_await blocking(call.engine, std::move(work));
}

asio::awaitable<Response> reload_handler(Call call) {
    std::optional<api::calls::ReloadKeep> keep;
    auto read = api::read_optional_json_body<api::calls::ReloadBody>(call);
    if (!read) co_return std::move(read.error());
    // `keep` stays empty both when there is no body and when the body doesn't set it, and either
    // way the folder is read again. Writing Quenlo's calls over the files has to be asked for.
    if (*read) keep = (*read)->keep;
    auto work = [site = call.captures[0], keep](engine::Engine& e) { return reload_site_calls_folder(e, site, keep); };
    co_return co_await blocking(call.engine, std::move(work));
}

// A call carries a request body of its own: sends, curl texts and a changed call take up to 4 MiB.
constexpr api::RouteOptions call_body{.body_limit = 4 * 1024 * 1024};

} // namespace

// Ties each path and method to its handler. Handlers wrapped in with_body get their body decoded
// before they run; those added directly take none, or read an optional body or the query
// themselves. Renaming a part in braces is harmless here, but changing the order changes what
// captures[0] and captures[1] mean.
void add_routes(api::Router& router) {
    router.add(http::get, "/v1/sites/{name}/calls", view_handler);
    api::add(router, http::post, "/v1/sites/{name}/calls", api::with_body<api::calls::CallBody>(add_call_handler));
    api::add(router, http::post, "/v1/calls/{id}", api::with_body<api::calls::CallChange>(change_call_handler, call_body));
    router.add(http::delete_, "/v1/calls/{id}", delete_call_handler, call_body);
    router.add(http::get, "/v1/calls/{id}/examples", examples_handler);
    api::add(router, http::post, "/v1/calls/{id}/examples", api::with_body<api::calls::ExampleBody>(keep_example_handler));
    api::add(router, http::post, "/v1/sites/{name}/call-folders", api::with_body<api::calls::FolderBody>(add_folder_handler));
    api::add(router, http::post, "/v1/call-folders/{id}", api::with_body<api::calls::FolderChange>(change_folder_handler));
    router.add(http::delete_, "/v1/call-folders/{id}", delete_folder_handler);
    api::add(router, http::post, "/v1/sites/{name}/call-environments",
             api::with_body<api::calls::EnvironmentBody>(add_environment_handler));
    api::add(router, http::post, "/v1/call-environments/{id}",
             api::with_body<api::calls::EnvironmentBody>(change_environment_handler));
    router.add(http::delete_, "/v1/call-environments/{id}", delete_environment_handler);
    // Uses the larger limit because the input can carry a whole request body, as the curl route's
    // can.
    api::add(router, http::post, "/v1/sites/{name}/calls/send", api::with_body<api::calls::SendInput>(send_handler, call_body));
    // Added without with_body because the body is optional: run_handler reads it itself and
    // accepts a request without one.
    router.add(http::post, "/v1/sites/{name}/calls/run", run_handler);
    api::add(router, http::post, "/v1/sites/{name}/calls/sign-in", api::with_body<api::calls::SignInBody>(sign_in_handler));
    api::add(router, http::post, "/v1/sites/{name}/calls/curl", api::with_body<api::calls::SendInput>(curl_handler, call_body));
    api::add(router, http::post, "/v1/sites/{name}/calls/oauth", api::with_body<api::calls::OauthBody>(oauth_handler));
    api::add(router, http::post, "/v1/sites/{name}/calls/other-hosts", api::with_body<api::EnabledBody>(other_hosts_handler));
    router.add(http::get, "/v1/sites/{name}/routes", site_routes_handler);
    // The same path serves two exports: GET answers the text, POST writes files into a folder.
    router.add(http::get, "/v1/sites/{name}/calls/export", export_handler);
    // Writes into whatever folder the client names: never to be offered as an AI tool.
    api::add(router, http::post, "/v1/sites/{name}/calls/export",
             api::with_body<api::ExportFolderBody>(export_folder_handler));
    // Sends have ids of their own and are found without naming the site.
    router.add(http::get, "/v1/call-sends/{id}", find_send_handler);
    router.add(http::post, "/v1/call-sends/{id}/stop", stop_send_handler);
    router.add(http::get, "/v1/sites/{name}/calls/history", history_handler);
    router.add(http::get, "/v1/sites/{name}/calls/cookies", cookies_handler);
    router.add(http::delete_, "/v1/sites/{name}/calls/cookies", forget_cookies_handler);
    router.add(http::delete_, "/v1/sites/{name}/calls/captured", forget_captured_handler);
    router.add(http::delete_, "/v1/sites/{name}/calls/oauth/{owner}", forget_token_handler);
    api::add(router, http::post, "/v1/sites/{name}/calls/project", api::with_body<api::calls::ProjectBody>(project_handler));
    // Added directly for the same reason as the run route: reload_handler reads its optional body
    // itself.
    router.add(http::post, "/v1/sites/{name}/calls/project/reload", reload_handler);
}

} // namespace wyvel::calls
