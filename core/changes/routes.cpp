#include "core/changes/routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/body.hpp"
#include "core/api/bodies/change_bodies.hpp"
#include "core/api/query.hpp"
#include "core/base/notify.hpp"
#include "core/base/utf8.hpp"
#include "core/changes/operations.hpp"
#include "core/engine/error_status.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace wyvel::changes {
namespace {

using api::Call;
using api::Response;
namespace http = api::http;
using json = nlohmann::json;

Response failure_response(const Failure& failure) {
    if (auto* e = std::get_if<ChangesError>(&failure)) return changes_error_response(*e);
    return engine::engine_error_response(std::get<engine::EngineError>(failure));
}

// Reads answer only the sentence and status: a trust question is a write's business.
Response read_failure_response(const Failure& failure) {
    if (auto* e = std::get_if<ChangesError>(&failure)) return engine::engine_error_response(changes_engine_error(*e));
    return engine::engine_error_response(std::get<engine::EngineError>(failure));
}

template <class F>
asio::awaitable<Response> answer_of(F work, bool write) {
    auto done = co_await run_blocking(std::move(work));
    if (!done) {
        if (write) co_return changes_error_response(ChangesError::of(ChangesErrorKind::failed, "Git didn't finish: " + done.error().message()));
        co_return api::error_response({done.error().message(), 500});
    }
    if (!*done) co_return write ? failure_response(done->error()) : read_failure_response(done->error());
    co_return api::json_response(**done);
}

// A write that the site's cancel stops before anything it did stays is answered at once; the work
// it handed to the blocking pool runs on to its end, stopped at its next step, and its answer is
// dropped. Once something stays, the stop waits for the work's own answer, which says what stays.
// `work` takes the token that stops it: the site's cancel or the asking client going away.
template <class F>
asio::awaitable<Response> write_answer_of(std::shared_ptr<engine::Engine> engine, const std::string& site,
                                          std::stop_token client_gone, F work, bool write = true) {
    // The callbacks go first when it ends, before what they touch.
    struct Race {
        std::stop_source stop;
        std::mutex lock;
        std::optional<Response> answer;
        Notify bell;
        bool kept = false, stopped = false;
        std::optional<std::stop_callback<std::function<void()>>> gone, cancelled;
    };
    auto race = std::make_shared<Race>();
    race->gone.emplace(std::move(client_gone), [stop = race->stop]() mutable { stop.request_stop(); });
    race->cancelled.emplace(site_write_token(*engine, site), [race = race.get()] {
        race->stop.request_stop();
        {
            std::lock_guard hold(race->lock);
            race->stopped = true;
        }
        race->bell.notify_one();
    });
    auto run = [race, work = std::move(work), write]() mutable -> asio::awaitable<void> {
        auto bound = [work = std::move(work), race]() mutable {
            WriteKeptWatch watch([race = race.get()] {
                std::lock_guard hold(race->lock);
                race->kept = true;
            });
            return work(race->stop.get_token());
        };
        auto answer = co_await answer_of(std::move(bound), write);
        {
            std::lock_guard hold(race->lock);
            race->answer = std::move(answer);
        }
        race->bell.notify_one();
    };
    asio::co_spawn(co_await asio::this_coro::executor, std::move(run), asio::detached);
    for (;;) {
        co_await race->bell.wait();
        std::lock_guard hold(race->lock);
        if (race->answer) co_return std::move(*race->answer);
        if (race->stopped && !race->kept) break;
    }
    co_return changes_error_response(ChangesError::of(ChangesErrorKind::cancelled));
}

Response refusal_422(const std::string& detail) {
    return api::plain_response(http::status::unprocessable_entity,
                               "Failed to deserialize the JSON body into the target type: " + detail);
}

asio::awaitable<Response> status_handler(Call call) {
    auto query = api::read_query_record<api::ChangesQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto work = [engine = call.engine, name = call.captures.at(0), branch = query->compare == api::Compare::branch] {
        return site_changes_status(*engine, name, branch);
    };
    co_return co_await answer_of(std::move(work), false);
}

asio::awaitable<Response> diff_handler(Call call) {
    auto query = api::read_query_record<api::DiffQuery>(call.query);
    if (!query) co_return std::move(query.error());
    DiffOptions options{query->context, query->ignore_whitespace, query->full};
    auto work = [engine = call.engine, name = call.captures.at(0), path = query->path, options,
                 branch = query->compare == api::Compare::branch] { return site_file_diff(*engine, name, path, options, branch); };
    co_return co_await answer_of(std::move(work), false);
}

asio::awaitable<Response> patch_handler(Call call) {
    auto query = api::read_query_record<api::ChangesQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto work = [engine = call.engine, name = call.captures.at(0), branch = query->compare == api::Compare::branch] {
        return site_patch_text(*engine, name, branch);
    };
    co_return co_await answer_of(std::move(work), false);
}

// {"all": bool} or {"paths": [text]}, each with its one member only.
std::optional<Target> read_target(const json& body) {
    if (!body.is_object() || body.size() != 1) return std::nullopt;
    if (auto all = body.find("all"); all != body.end()) {
        if (!all->is_boolean()) return std::nullopt;
        return Target{all->get<bool>(), {}};
    }
    if (auto paths = body.find("paths"); paths != body.end()) {
        if (!paths->is_array()) return std::nullopt;
        Target target;
        for (const auto& p : *paths) {
            if (!p.is_string()) return std::nullopt;
            target.paths.push_back(p.get<std::string>());
        }
        return target;
    }
    return std::nullopt;
}

template <bool Stage>
asio::awaitable<Response> stage_handler(Call call) {
    auto body = api::read_free_json_body(call);
    if (!body) co_return std::move(body.error());
    auto target = api::read_json_body<api::TargetBody>(call) ? read_target(*body) : std::nullopt;
    if (!target) co_return refusal_422("data did not match any variant of untagged enum Target");
    auto work = [engine = call.engine, name = call.captures.at(0), target = std::move(*target)](std::stop_token stop) {
        return Stage ? stage_changes(*engine, name, target, stop) : unstage_changes(*engine, name, target, stop);
    };
    co_return co_await write_answer_of(call.engine, call.captures.at(0), call.client_gone, std::move(work));
}

std::expected<HookChoice, std::string> hook_choice(api::HookChoice hooks, const std::optional<std::string>& fingerprint,
                                                   const std::optional<std::string>& digest) {
    if (hooks == api::HookChoice::trust_and_run) {
        if (!fingerprint || fingerprint->empty() || !digest || digest->empty())
            return std::unexpected("trustAndRun needs the fingerprint and digest the trust question showed");
        return HookChoice{HookChoiceKind::trust_and_run, *fingerprint, *digest};
    }
    if (fingerprint || digest) return std::unexpected("fingerprint and digest go only with trustAndRun");
    return HookChoice{hooks == api::HookChoice::skip ? HookChoiceKind::skip : HookChoiceKind::ask, {}, {}};
}

asio::awaitable<Response> commit_handler(Call call, api::CommitWire body) {
    auto choice = hook_choice(body.hooks, body.fingerprint, body.digest);
    if (!choice) co_return refusal_422(choice.error());
    CommitRequest request{std::move(body.message), std::move(*choice), std::move(body.ssh_auth_sock)};
    auto work = [engine = call.engine, name = call.captures.at(0), request = std::move(request)](std::stop_token stop) {
        return commit_changes(*engine, name, request, stop);
    };
    co_return co_await write_answer_of(call.engine, call.captures.at(0), call.client_gone, std::move(work));
}

asio::awaitable<Response> push_handler(Call call, api::PushWire body) {
    auto choice = hook_choice(body.hooks, body.fingerprint, body.digest);
    if (!choice) co_return refusal_422(choice.error());
    PushRequest request{body.set_upstream, std::move(*choice), std::move(body.ssh_auth_sock)};
    auto work = [engine = call.engine, name = call.captures.at(0), request = std::move(request)](std::stop_token stop) {
        return push_changes(*engine, name, request, stop);
    };
    co_return co_await write_answer_of(call.engine, call.captures.at(0), call.client_gone, std::move(work));
}

} // namespace

// The trust question's two digests, as the user confirmed them.
struct Shown {
    std::string fingerprint;
    std::string digest;
};
BOOST_DESCRIBE_STRUCT(Shown, (), (fingerprint, digest))

struct InitBody {
    bool first_commit = false;
};
BOOST_DESCRIBE_STRUCT(InitBody, (), (first_commit))

} // namespace wyvel::changes

namespace wyvel::codec {
template <>
struct Options<changes::InitBody> {
    static constexpr bool deny_unknown = true;
};
template <>
struct Options<changes::Shown> {
    static constexpr FieldOption fields[] = {{.member = "fingerprint", .required = true},
                                             {.member = "digest", .required = true}};
};
} // namespace wyvel::codec

namespace wyvel::changes {
namespace {

asio::awaitable<Response> trust_get_handler(Call call) {
    auto work = [engine = call.engine, name = call.captures.at(0)] { return trust_view(*engine, name); };
    co_return co_await answer_of(std::move(work), false);
}

asio::awaitable<Response> trust_post_handler(Call call, Shown body) {
    auto work = [engine = call.engine, name = call.captures.at(0), body = std::move(body)](std::stop_token stop) {
        return trust_shown(*engine, name, body.fingerprint, body.digest, stop);
    };
    co_return co_await write_answer_of(call.engine, call.captures.at(0), call.client_gone, std::move(work));
}

json item_json(const api::DiscardItem& item) {
    static constexpr std::string_view actions[] = {"restoreFromIndex", "restoreFromHead", "moveToTrash",
                                                   "unstageAndTrash", "renameBack"};
    return {{"path", item.path},
            {"from", item.from ? json(*item.from) : json(nullptr)},
            {"action", actions[static_cast<int>(item.action)]},
            {"added", item.added ? json(*item.added) : json(nullptr)},
            {"removed", item.removed ? json(*item.removed) : json(nullptr)},
            {"keepsStaged", item.keeps_staged},
            {"overwritesFrom", item.overwrites_from},
            {"stagedCopy", item.staged_copy},
            {"onDisk", item.on_disk},
            {"fingerprint", item.fingerprint}};
}

// A plan's entries go out with their members in the order the confirmed entries are read back.
nlohmann::ordered_json in_plan_order(const json& item) {
    nlohmann::ordered_json out;
    for (const char* member : {"path", "from", "action", "added", "removed", "keepsStaged", "overwritesFrom", "stagedCopy",
                               "onDisk", "fingerprint"})
        out[member] = item.contains(member) ? item[member] : json(nullptr);
    return out;
}

asio::awaitable<Response> plan_handler(Call call, api::DiscardBody body) {
    auto work = [engine = call.engine, name = call.captures.at(0), paths = std::move(body.paths)] {
        return discard_plan_for(*engine, name, paths);
    };
    auto done = co_await run_blocking(std::move(work));
    if (!done) co_return api::error_response({done.error().message(), 500});
    if (!*done) co_return read_failure_response(done->error());
    auto files = nlohmann::ordered_json::array();
    for (const auto& item : (**done)["files"]) files.push_back(in_plan_order(item));
    co_return api::json_response(nlohmann::ordered_json{{"files", std::move(files)}});
}

asio::awaitable<Response> discard_handler(Call call, api::ConfirmedBody body) {
    auto items = json::array();
    for (const auto& item : body.files) items.push_back(item_json(item));
    auto work = [engine = call.engine, name = call.captures.at(0), items = std::move(items)](std::stop_token stop) {
        return discard_confirmed(*engine, name, items, stop);
    };
    co_return co_await write_answer_of(call.engine, call.captures.at(0), call.client_gone, std::move(work));
}

asio::awaitable<Response> init_handler(Call call) {
    bool first_commit = false;
    // JSON's own blanks only: anything else is a body to read.
    if (call.request.body().find_first_not_of(" \t\r\n") != std::string::npos) {
        auto body = api::read_json_record<InitBody>(call);
        // A body of the wrong shape is as unreadable here as one that isn't JSON.
        if (!body) co_return api::plain_response(api::http::status::bad_request, body.error().reader_text());
        first_commit = body->first_commit;
    }
    auto work = [engine = call.engine, name = call.captures.at(0), first_commit](std::stop_token stop) {
        return init_repository(*engine, name, first_commit, stop);
    };
    co_return co_await write_answer_of(call.engine, call.captures.at(0), call.client_gone, std::move(work), false);
}

asio::awaitable<Response> bases_handler(Call call) {
    auto work = [engine = call.engine, name = call.captures.at(0)] { return compare_bases(*engine, name); };
    co_return co_await answer_of(std::move(work), false);
}

asio::awaitable<Response> base_handler(Call call, api::BaseBody body) {
    auto work = [engine = call.engine, name = call.captures.at(0), base = std::move(body.base)] {
        return set_compare_base(*engine, name, base);
    };
    co_return co_await answer_of(std::move(work), false);
}

asio::awaitable<Response> cancel_handler(Call call) {
    cancel_site_write(*call.engine, call.captures.at(0));
    co_return api::ok_response();
}

asio::awaitable<Response> pull_request_handler(Call call) {
    auto query = api::read_query_record<api::PullRequestQuery>(call.query);
    if (!query) co_return std::move(query.error());
    auto work = [engine = call.engine, name = call.captures.at(0), fresh = query->fresh] {
        return pull_request_status(*engine, name, fresh);
    };
    co_return co_await answer_of(std::move(work), false);
}

asio::awaitable<Response> pull_request_diff_handler(Call call) {
    auto pairs = api::read_query(call.query);
    if (!pairs) co_return std::move(pairs.error());
    std::optional<std::string> file;
    if (auto found = pairs->find("file"); found != pairs->end()) file = found->second;
    auto work = [engine = call.engine, name = call.captures.at(0), file] { return pull_request_diff(*engine, name, file); };
    co_return co_await answer_of(std::move(work), false);
}

} // namespace

void add_routes(api::Router& router) {
    using http::verb;
    router.add(verb::get, "/v1/sites/{name}/changes", status_handler);
    router.add(verb::get, "/v1/sites/{name}/changes/diff", diff_handler);
    router.add(verb::get, "/v1/sites/{name}/changes/patch", patch_handler);
    router.add(verb::post, "/v1/sites/{name}/changes/cancel", cancel_handler);
    router.add(verb::post, "/v1/sites/{name}/changes/stage", stage_handler<true>, {.json_body = true});
    router.add(verb::post, "/v1/sites/{name}/changes/unstage", stage_handler<false>, {.json_body = true});
    api::add(router, verb::post, "/v1/sites/{name}/changes/discard/plan", api::with_body<api::DiscardBody>(plan_handler));
    api::add(router, verb::post, "/v1/sites/{name}/changes/discard", api::with_body<api::ConfirmedBody>(discard_handler));
    api::add(router, verb::post, "/v1/sites/{name}/changes/commit", api::with_body<api::CommitWire>(commit_handler));
    api::add(router, verb::post, "/v1/sites/{name}/changes/push", api::with_body<api::PushWire>(push_handler));
    router.add(verb::post, "/v1/sites/{name}/changes/init", init_handler);
    router.add(verb::get, "/v1/sites/{name}/changes/bases", bases_handler);
    api::add(router, verb::post, "/v1/sites/{name}/changes/base", api::with_body<api::BaseBody>(base_handler));
    router.add(verb::get, "/v1/sites/{name}/changes/trust", trust_get_handler);
    api::add(router, verb::post, "/v1/sites/{name}/changes/trust", api::with_body<Shown>(trust_post_handler));
    router.add(verb::get, "/v1/sites/{name}/pull-request", pull_request_handler);
    router.add(verb::get, "/v1/sites/{name}/pull-request/diff", pull_request_diff_handler);
}

} // namespace wyvel::changes
