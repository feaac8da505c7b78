/*
 * Binds the HTTP routes of the task boards and the notification list to coroutine handlers, which
 * turn a request into a call on the engine and the result into a JSON or error response. A handler
 * takes its path values from `call.captures` by position and gets its body in one of two ways: it
 * calls read_task_body itself, or add_routes wraps it in `with_body` and it receives the body
 * decoded. Task handlers then await an operation and mostly hand the result to answer().
 * Notification handlers work on a list shared through the engine: they change it under its lock,
 * release the lock, and announce the change after that.
 */
#include "core/tasks/task_routes.hpp"

#include "core/api/answers.hpp"
#include "core/api/bodies.hpp"
#include "core/api/body.hpp"
#include "core/api/query.hpp"
#include "core/api/bodies/task_bodies.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/error_status.hpp"
#include "core/codec/json_codec.hpp"
#include "core/codec/json_value.hpp"
#include "core/api/event.hpp"
#include "core/engine/notifications.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/tasks/task_ops.hpp"

#include <optional>
#include <string>
#include <vector>

namespace wyvel::tasks {

// Body for adding a task. add_handler fills in what is absent: empty notes, no tags, normal
// priority, and "you" as the adder when neither `by` nor `added_by` is sent. Sending both is
// refused.
struct TaskBody {
    std::string title;
    std::optional<std::string> notes;
    std::optional<TaskPriority> priority;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> added_by;
    std::optional<std::string> by;
};
// Boost.Describe sees just the members named here, so a field added to the struct has to be added
// to this list too. The same goes for the other bodies below.
BOOST_DESCRIBE_STRUCT(TaskBody, (), (title, notes, priority, tags, added_by, by))

struct ReleaseBody {
    std::string by;
    // Stays optional all the way into release_task, so a release without a text isn't turned into
    // one with an empty text here.
    std::optional<std::string> text;
};
BOOST_DESCRIBE_STRUCT(ReleaseBody, (), (by, text))

struct BlockBody {
    std::string by;
    std::string reason;
};
BOOST_DESCRIBE_STRUCT(BlockBody, (), (by, reason))

struct TaskReviewBody {
    std::string by;
    std::string summary;
    std::optional<std::string> workspace;
};
BOOST_DESCRIBE_STRUCT(TaskReviewBody, (), (by, summary, workspace))

struct SendBackBody {
    std::string text;
};
BOOST_DESCRIBE_STRUCT(SendBackBody, (), (text))

struct NoteBody {
    std::string by;
    std::string text;
};
BOOST_DESCRIBE_STRUCT(NoteBody, (), (by, text))

struct BulkChange {
    std::string site;
    std::string id;
    // An absent status or priority is passed on as absent, which keeps "not sent" apart from any
    // real value.
    std::optional<TaskStatus> status;
    std::optional<TaskPriority> priority;
    bool remove = false;
};
BOOST_DESCRIBE_STRUCT(BulkChange, (), (site, id, status, priority, remove))

struct BulkBody {
    std::vector<BulkChange> changes;
    std::optional<std::string> by;
};
BOOST_DESCRIBE_STRUCT(BulkBody, (), (changes, by))

struct TaskRefBody {
    std::string site;
    std::string id;
};
BOOST_DESCRIBE_STRUCT(TaskRefBody, (), (site, id))

struct TaskRestoreBody {
    std::vector<TaskRefBody> tasks;
};
BOOST_DESCRIBE_STRUCT(TaskRestoreBody, (), (tasks))

} // namespace wyvel::tasks

namespace wyvel::codec {
// The board's bodies may come as arrays that stop early: the members after the end are absent.
template <>
struct Options<tasks::TaskBody> {
    static constexpr bool short_array_is_absence = true;
    // Just the title is required, so `["Fix login"]` is a whole body: the five members after it
    // are absent and add_handler supplies their defaults.
    static constexpr FieldOption fields[] = {{.member = "title", .required = true}};
};
// A task change's array may stop only before its trailing optional member; one that stops before
// a required member fails with its length.
template <>
struct Options<tasks::ReleaseBody> {
    // `["Claude Code"]` is accepted with `text` absent, while `[]` is refused because it stops
    // before `by`.
    static constexpr FieldOption fields[] = {{.member = "by", .required = true}, {.member = "text", .left_off = true}};
};
template <>
struct Options<tasks::BlockBody> {
    // With no `left_off` member and no `short_array_is_absence`, an array must reach both members:
    // `["Claude Code"]` is refused for its length.
    static constexpr FieldOption fields[] = {{.member = "by", .required = true}, {.member = "reason", .required = true}};
};
template <>
struct Options<tasks::TaskReviewBody> {
    static constexpr FieldOption fields[] = {{.member = "by", .required = true},
                                             {.member = "summary", .required = true},
                                             {.member = "workspace", .left_off = true}};
};
template <>
struct Options<tasks::SendBackBody> {
    static constexpr FieldOption fields[] = {{.member = "text", .required = true}};
};
template <>
struct Options<tasks::NoteBody> {
    // A short array here counts as missing members, not as a wrong length. `["Claude Code"]` is
    // still refused, but because the required `text` is absent.
    static constexpr bool short_array_is_absence = true;
    static constexpr FieldOption fields[] = {{.member = "by", .required = true}, {.member = "text", .required = true}};
};
template <>
struct Options<tasks::BulkChange> {
    static constexpr bool short_array_is_absence = true;
    // The JSON key is "delete", a C++ keyword that can't name a member, hence the mapping from
    // `remove`. It isn't required, and the struct's default of false means a change without it
    // deletes nothing.
    static constexpr FieldOption fields[] = {
        {.member = "site", .required = true}, {.member = "id", .required = true}, {.member = "remove", .name = "delete"}};
};
template <>
struct Options<tasks::BulkBody> {
    static constexpr bool short_array_is_absence = true;
    static constexpr FieldOption fields[] = {{.member = "changes", .required = true}};
};
template <>
struct Options<tasks::TaskRefBody> {
    static constexpr bool short_array_is_absence = true;
    static constexpr FieldOption fields[] = {{.member = "site", .required = true}, {.member = "id", .required = true}};
};
template <>
struct Options<tasks::TaskRestoreBody> {
    static constexpr bool short_array_is_absence = true;
    static constexpr FieldOption fields[] = {{.member = "tasks", .required = true}};
};
} // namespace wyvel::codec

namespace wyvel::tasks {
namespace {

using api::Call;
using api::ClaimBody;
using api::ClearBody;
using api::ReadBody;
using api::Response;
using api::TaskMoveBody;
using api::TaskOrderBody;
using api::TasksQuery;
namespace http = api::http;

// The board's own bodies answer 400 with the reader's message, in the task sentences for a bad
// status or priority.
template <class T>
std::expected<T, Response> read_task_body(const Call& call) {
    // Reads straight from the request text first, and parses the body into a JSON value just when
    // that fails with a syntax error. The usual request therefore pays for one pass, and the
    // second exists to choose the better message.
    api::detail::BodySource src(call.request.body());
    T out{};
    // Both steps have to succeed before `out` is returned. If either fails, the partly filled
    // `out` is dropped and the error is taken from the source.
    if (codec::detail::read_any(src, out) && src.finish()) return out;
    auto error = src.take_error();
    if (error.kind == codec::ErrorKind::syntax) {
        // Text that is JSON but of another shape (an array past the record's members) is the
        // record's refusal, said as reading the value gives it, not a JSON syntax error.
        auto value = codec::parse_json(std::string_view(call.request.body()));
        // The text isn't JSON at all, so the first error was right and is answered as it stands.
        if (!value) return std::unexpected(api::body_refusal(error));
        auto shaped = codec::decode_json_value<T>(*value);
        // The value decodes when read this way, so there is no shape error to put in its place and
        // the first refusal is kept. The body is refused even so.
        if (shaped) return std::unexpected(api::body_refusal(error));
        error = std::move(shaped.error());
    }
    // The status and priority sentences stand alone; other messages say where they arose.
    return std::unexpected(api::error_response({error.sentence ? error.message : error.detail(), 400}));
}

// Shared ending for the task operations: an engine error becomes its error response, a void result
// a plain ok, and other results their JSON. The choice is made with `if constexpr` because
// `*result` has no value to encode when T is void, and an ordinary `if` would not compile.
template <class T>
Response answer(const engine::EngineResult<T>& result) {
    if (!result) return engine::engine_error_response(result.error());
    if constexpr (std::is_void_v<T>) return api::ok_response();
    else return api::json_response(codec::encode_json(*result));
}

// The list routes include archived tasks only for `archived` "true" or "1".
std::expected<bool, Response> archived_flag(std::string_view query) {
    auto read = api::read_query_record<TasksQuery>(query);
    if (!read) return std::unexpected(std::move(read.error()));
    // The comparison is exact, so "TRUE" or "yes" leaves archived tasks out without an error. An
    // error comes back just when the query itself can't be read.
    return read->archived == "true" || read->archived == "1";
}

// Handlers take `call` by value on purpose: a coroutine keeps by-value parameters in its own
// frame, so they are still there after a co_await, where a reference to the caller's object might
// dangle. In the site routes, capture 0 is `{name}` and capture 1, where there is one, is `{id}`.
asio::awaitable<Response> board_handler(Call call) {
    auto archived = archived_flag(call.query);
    if (!archived) co_return std::move(archived.error());
    auto board = co_await list_tasks(call.engine, call.captures.at(0), *archived);
    co_return answer(board);
}

// Covers every list at once, so there is no site name to read from the path and the captures
// aren't touched.
asio::awaitable<Response> all_handler(Call call) {
    auto archived = archived_flag(call.query);
    if (!archived) co_return std::move(archived.error());
    auto boards = co_await list_all_tasks(call.engine, *archived);
    co_return answer(boards);
}

asio::awaitable<Response> add_handler(Call call) {
    auto body = read_task_body<TaskBody>(call);
    if (!body) co_return std::move(body.error());
    std::string adder = "you";
    // Checked before either name is looked at, so a request with both is refused even when they
    // are equal.
    if (body->by && body->added_by)
        co_return api::error_response({"Say who added the task in `by` or `addedBy`, not both.", 400});
    // `by` is for agents: it has to pass clean_agent_name, and the cleaned name, not the typed
    // one, is stored as the adder. The check for "you" comes after cleaning, so it judges the same
    // text that would be stored.
    if (body->by) {
        auto agent = clean_agent_name(*body->by);
        if (!agent) co_return api::error_response({agent.error().message(), 400});
        if (is_you(*agent)) {
            co_return api::error_response(
                {"Say who you are in `by`, e.g. \"Claude Code\"; \"you\" is the person using Quenlo.", 400});
        }
        adder = *agent;
    } else if (body->added_by) {
        adder = *body->added_by;
    }
    // Filled by position, and NewTask's order differs from TaskBody's: tags and adder come before
    // priority. A member added or moved in NewTask has to be matched here.
    NewTask input{body->title, body->notes.value_or(""), body->tags.value_or(std::vector<std::string>{}), adder,
                  body->priority.value_or(TaskPriority::normal)};
    auto added = co_await add_task(call.engine, call.captures.at(0), std::move(input));
    co_return answer(added);
}

asio::awaitable<Response> detail_handler(Call call) {
    auto detail = co_await get_task(call.engine, call.captures.at(0), call.captures.at(1));
    if (!detail) co_return engine::engine_error_response(detail.error());
    co_return api::json_response(codec::encode_json(*detail));
}

// Reads into TaskPatch, the type update_task itself takes, so there is no copying field by field
// as in add_handler, and a field added to TaskPatch needs no change in this function.
asio::awaitable<Response> patch_handler(Call call) {
    auto body = read_task_body<TaskPatch>(call);
    if (!body) co_return std::move(body.error());
    auto changed = co_await update_task(call.engine, call.captures.at(0), call.captures.at(1), std::move(*body));
    co_return answer(changed);
}

// The body arrives decoded, because add_routes registers this handler through `with_body`. A
// refusal of the body is therefore worded there and not by read_task_body.
asio::awaitable<Response> claim_handler(Call call, ClaimBody body) {
    co_return answer(co_await claim_task(call.engine, call.captures.at(0), call.captures.at(1), body.by, body.seconds));
}

asio::awaitable<Response> release_handler(Call call) {
    auto body = read_task_body<ReleaseBody>(call);
    if (!body) co_return std::move(body.error());
    co_return answer(co_await release_task(call.engine, call.captures.at(0), call.captures.at(1), body->by, body->text));
}

asio::awaitable<Response> block_handler(Call call) {
    auto body = read_task_body<BlockBody>(call);
    if (!body) co_return std::move(body.error());
    co_return answer(co_await block_task(call.engine, call.captures.at(0), call.captures.at(1), body->by, body->reason));
}

asio::awaitable<Response> review_handler(Call call) {
    auto body = read_task_body<TaskReviewBody>(call);
    if (!body) co_return std::move(body.error());
    auto reviewed = co_await review_task(call.engine, call.captures.at(0), call.captures.at(1), body->by,
                                         body->summary, body->workspace);
    co_return answer(reviewed);
}

asio::awaitable<Response> send_back_handler(Call call) {
    auto body = read_task_body<SendBackBody>(call);
    if (!body) co_return std::move(body.error());
    co_return answer(co_await send_back_task(call.engine, call.captures.at(0), call.captures.at(1), body->text));
}

asio::awaitable<Response> note_handler(Call call) {
    auto body = read_task_body<NoteBody>(call);
    if (!body) co_return std::move(body.error());
    co_return answer(co_await add_task_note(call.engine, call.captures.at(0), call.captures.at(1), body->by, body->text));
}

asio::awaitable<Response> delete_handler(Call call) {
    co_return answer(co_await delete_task(call.engine, call.captures.at(0), call.captures.at(1)));
}

// Wraps the result in an object, `{"deleted": 3}` for three tasks, where answer() would send the
// bare value.
asio::awaitable<Response> delete_archived_handler(Call call) {
    auto removed = co_await delete_archived_tasks(call.engine, call.captures.at(0));
    if (!removed) co_return engine::engine_error_response(removed.error());
    co_return api::json_response(nlohmann::ordered_json{{"deleted", *removed}});
}

asio::awaitable<Response> order_handler(Call call, TaskOrderBody body) {
    co_return answer(co_await reorder_tasks(call.engine, call.captures.at(0), std::move(body.ids)));
}

asio::awaitable<Response> move_handler(Call call, TaskMoveBody body) {
    co_return answer(co_await move_tasks(call.engine, call.captures.at(0), std::move(body.ids), std::move(body.to)));
}

// Switches agents on or off for one list. agent_gate in the task rules is where an agent's update
// meets such a switch.
asio::awaitable<Response> agents_switch_handler(Call call, api::EnabledBody body) {
    co_return answer(co_await set_list_agents(call.engine, call.captures.at(0), body.enabled));
}

asio::awaitable<Response> bulk_handler(Call call) {
    auto body = read_task_body<BulkBody>(call);
    if (!body) co_return std::move(body.error());
    // An empty list is refused here, before the engine is asked, since there would be nothing to
    // change.
    if (body->changes.empty()) co_return api::error_response({"Choose the tasks to change.", 400});
    std::vector<BulkRequest> items;
    // The strings are moved out of the body, so `body->changes` must not be read after this loop.
    // `body->by` is untouched and still good below. BulkRequest is filled by position.
    for (BulkChange& c : body->changes)
        items.push_back({std::move(c.site), std::move(c.id), c.status, c.priority, c.remove});
    auto changed = co_await bulk_change_tasks(call.engine, std::move(items), body->by.value_or("you"));
    if (!changed) co_return engine::engine_error_response(changed.error());
    // Made an array explicitly because a default-constructed JSON value is null: with no changed
    // tasks the answer has to be `[]`. Each entry carries its site, as one request may span
    // several lists.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const ChangedTask& c : *changed) out.push_back({{"site", c.site}, {"task", codec::encode_json(c.task)}});
    co_return api::json_response(out);
}

// Unlike bulk_handler, this has no check for an empty list: `{"tasks": []}` goes on to
// restore_tasks, which decides the answer.
asio::awaitable<Response> restore_handler(Call call) {
    auto body = read_task_body<TaskRestoreBody>(call);
    if (!body) co_return std::move(body.error());
    std::vector<TaskRef> refs;
    for (TaskRefBody& r : body->tasks) refs.push_back({std::move(r.site), std::move(r.id)});
    co_return answer(co_await restore_tasks(call.engine, std::move(refs)));
}

// agents_today gives a plain value and not a result, so there is no error to translate and
// answer() isn't needed.
asio::awaitable<Response> agents_handler(Call call) {
    co_return api::json_response(codec::encode_json(co_await agents_today(call.engine)));
}

asio::awaitable<Response> settings_handler(Call call) {
    co_return api::json_response(codec::encode_json(engine::tasks_snapshot(*call.engine)));
}

// Members left out keep their current value, so one switch in the app never resets the other.
asio::awaitable<Response> set_settings_handler(Call call) {
    auto body = api::read_free_json_body(call);
    if (!body) co_return std::move(body.error());
    if (!body->is_object())
        co_return api::error_response({"Send the task settings as {reviewAgentWork, archiveDoneDays}.", 400});
    // Starts from the current settings and overwrites what was sent. With `{"archiveDoneDays":
    // 30}`, `review_agent_work` keeps its present value. A null member counts as left out.
    config::TaskSettings settings = engine::tasks_snapshot(*call.engine);
    if (auto review = body->find("reviewAgentWork"); review != body->end() && !review->is_null()) {
        if (!review->is_boolean()) co_return api::error_response({"reviewAgentWork is true or false.", 400});
        settings.review_agent_work = review->get<bool>();
    }
    if (auto days = body->find("archiveDoneDays"); days != body->end() && !days->is_null()) {
        // Anything but a plain whole number in range falls to the range refusal below.
        constexpr std::uint32_t refused = 3651;
        // nlohmann's is_number_integer is true for signed and unsigned values alike, so the signed
        // read is reached just for numbers not stored as unsigned. Fractions fail both tests,
        // including 2.0, which is parsed as floating point.
        const bool whole = days->is_number_unsigned() || (days->is_number_integer() && days->get<std::int64_t>() >= 0);
        // `whole` has to be tested first: get() on a string would throw, and on 2.5 it would cut
        // the value to 2. The comparison is made in 64 bits before narrowing, as 4294967297 would
        // otherwise wrap to 1 and pass for one day.
        settings.archive_done_days = whole && days->get<std::uint64_t>() <= refused
                                         ? static_cast<std::uint32_t>(days->get<std::uint64_t>())
                                         : refused;
    }
    co_return answer(co_await set_task_settings(call.engine, settings));
}

// ---- notifications ----

void announce_notifications(engine::Engine& engine) {
    // Callers have released the list's lock by the time they get here, so neither the event nor
    // the state change runs under it. They also call this just when something changed.
    events_of(engine)->send(api::NotificationsChangedEvent{});
    engine::emit_state_changed(engine);
}

asio::awaitable<Response> notifications_handler(Call call) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    std::size_t unread = 0;
    {
        // Items and unread count are taken under one lock, so the count matches the list sent with
        // it. There must be no co_await inside this block: the coroutine could resume on another
        // thread, and a mutex has to be unlocked by the thread that locked it.
        std::lock_guard lock(notifications_of(*call.engine)->lock);
        for (const auto& n : notifications_of(*call.engine)->list.items())
            items.push_back(codec::encode_json(n));
        unread = notifications_of(*call.engine)->list.unread();
    }
    co_return api::json_response(nlohmann::ordered_json{{"items", std::move(items)}, {"unread", unread}});
}

// Locks twice, once to mark and once to count, because the announcement in between has to run
// without the lock. The unread count is therefore the one after the announcement, and includes
// whatever else changed the list meanwhile.
asio::awaitable<Response> read_handler(Call call, ReadBody body) {
    bool changed = false;
    {
        std::lock_guard lock(notifications_of(*call.engine)->lock);
        changed = notifications_of(*call.engine)->list.mark_read(body.ids, body.site);
    }
    if (changed) announce_notifications(*call.engine);
    std::size_t unread = 0;
    {
        std::lock_guard lock(notifications_of(*call.engine)->lock);
        unread = notifications_of(*call.engine)->list.unread();
    }
    co_return api::json_response(nlohmann::ordered_json{{"ok", true}, {"unread", unread}});
}

asio::awaitable<Response> clear_handler(Call call, ClearBody body) {
    bool changed = false;
    {
        std::lock_guard lock(notifications_of(*call.engine)->lock);
        changed = notifications_of(*call.engine)->list.clear(body.site);
    }
    if (changed) announce_notifications(*call.engine);
    co_return api::ok_response();
}

// Answers ok whether or not the list changed, so repeating a removal is harmless to the client; a
// request that changes nothing just isn't announced. Here the path's sole placeholder is `{id}`,
// so it is capture 0.
asio::awaitable<Response> remove_handler(Call call) {
    bool changed = false;
    {
        std::lock_guard lock(notifications_of(*call.engine)->lock);
        changed = notifications_of(*call.engine)->list.remove(call.captures.at(0));
    }
    if (changed) announce_notifications(*call.engine);
    co_return api::ok_response();
}

asio::awaitable<Response> notification_settings_handler(Call call) {
    co_return api::json_response(codec::encode_json(engine::notifications_snapshot(*call.engine)));
}

// Replaces the notification settings as a whole, unlike set_settings_handler, which merges. The
// answer is a fresh snapshot taken after the save, so the client sees what the engine now holds
// and not an echo of its body.
asio::awaitable<Response> set_notification_settings_handler(Call call, config::NotificationSettings body) {
    // Captures `body` by reference, which holds because change_settings is an ordinary call and
    // not awaited: `body` stays in this coroutine's frame throughout.
    auto change = [&body](config::Config& c) { c.notifications = body; };
    if (auto saved = engine::change_settings(*call.engine, change); !saved)
        co_return engine::engine_error_response(saved.error());
    engine::emit_state_changed(*call.engine);
    co_return api::json_response(codec::encode_json(engine::notifications_snapshot(*call.engine)));
}

// Given to the routes whose handlers read the body themselves. Routes made with `with_body` don't
// pass it, nor does the POST that deletes archived tasks, whose handler reads no body.
api::RouteOptions json_body() { return {.json_body = true}; }

} // namespace

// Registers every route on the given router. A handler and its pattern must agree on the
// placeholders, since captures are read by position: a new placeholder ahead of `{name}` or `{id}`
// would shift them for the handler behind it.
void add_routes(api::Router& router) {
    using http::verb;
    router.add(verb::get, "/v1/sites/{name}/tasks", board_handler);
    router.add(verb::post, "/v1/sites/{name}/tasks", add_handler, json_body());
    // The paths ending in order, move and agents also fit `/tasks/{id}` below, which takes POST as
    // well, so they stand ahead of it.
    api::add(router, verb::post, "/v1/sites/{name}/tasks/order", api::with_body<TaskOrderBody>(order_handler));
    api::add(router, verb::post, "/v1/sites/{name}/tasks/move", api::with_body<TaskMoveBody>(move_handler));
    api::add(router, verb::post, "/v1/sites/{name}/tasks/agents",
             api::with_body<api::EnabledBody>(agents_switch_handler));
    router.add(verb::post, "/v1/sites/{name}/tasks/archived/delete", delete_archived_handler);
    router.add(verb::get, "/v1/sites/{name}/tasks/{id}", detail_handler);
    // Editing a task is a POST on the task's own path, not a PATCH, despite the handler's name.
    router.add(verb::post, "/v1/sites/{name}/tasks/{id}", patch_handler, json_body());
    router.add(verb::delete_, "/v1/sites/{name}/tasks/{id}", delete_handler);
    api::add(router, verb::post, "/v1/sites/{name}/tasks/{id}/claim", api::with_body<ClaimBody>(claim_handler));
    // These read a JSON value first: a body that doesn't fit answers 400 with the reader's message.
    router.add(verb::post, "/v1/sites/{name}/tasks/{id}/release", release_handler, json_body());
    router.add(verb::post, "/v1/sites/{name}/tasks/{id}/block", block_handler, json_body());
    router.add(verb::post, "/v1/sites/{name}/tasks/{id}/review", review_handler, json_body());
    router.add(verb::post, "/v1/sites/{name}/tasks/{id}/send-back", send_back_handler, json_body());
    router.add(verb::post, "/v1/sites/{name}/tasks/{id}/notes", note_handler, json_body());
    router.add(verb::get, "/v1/tasks", all_handler);
    router.add(verb::post, "/v1/tasks/bulk", bulk_handler, json_body());
    router.add(verb::post, "/v1/tasks/restore", restore_handler, json_body());
    router.add(verb::get, "/v1/tasks/agents", agents_handler);
    router.add(verb::get, "/v1/tasks/settings", settings_handler);
    router.add(verb::post, "/v1/tasks/settings", set_settings_handler, json_body());

    router.add(verb::get, "/v1/notifications", notifications_handler);
    api::add(router, verb::post, "/v1/notifications/read", api::with_body<ReadBody>(read_handler));
    api::add(router, verb::post, "/v1/notifications/clear", api::with_body<ClearBody>(clear_handler));
    router.add(verb::delete_, "/v1/notifications/{id}", remove_handler);
    router.add(verb::get, "/v1/notifications/settings", notification_settings_handler);
    api::add(router, verb::post, "/v1/notifications/settings",
             api::with_body<config::NotificationSettings>(set_notification_settings_handler));
}

} // namespace wyvel::tasks
