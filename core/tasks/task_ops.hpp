#pragma once
// The task board's engine operations: each resolves its list, does its store work in one call to
// the database thread, then publishes the `tasks` event and raises the notifications that apply.

#include "core/base/runtime.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/engine/engine_error.hpp"
#include "core/tasks/task_store.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::tasks {

using engine::Engine;
template <class T>
using Op = asio::awaitable<engine::EngineResult<T>>;

// The list key a route's {name} stands for: "@general" for "" and "@general", else a site's name.
engine::EngineResult<std::string> resolve_task_site(const Engine& engine, const std::string& name);
// "General", or the key, a dot and the configured top-level domain.
std::string notice_list_name(const Engine& engine, const std::string& key);
std::uint64_t task_now(const Engine& engine);

Op<SiteTasks> list_tasks(std::shared_ptr<Engine> engine, std::string name, bool with_archived);
Op<std::vector<SiteTasks>> list_all_tasks(std::shared_ptr<Engine> engine, bool with_archived);
Op<TaskDetail> get_task(std::shared_ptr<Engine> engine, std::string name, std::string id);
Op<Task> add_task(std::shared_ptr<Engine> engine, std::string name, NewTask input);
Op<Task> update_task(std::shared_ptr<Engine> engine, std::string name, std::string id, TaskPatch patch);

Op<Task> claim_task(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string by,
                    std::optional<std::uint64_t> seconds);
Op<Task> release_task(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string by,
                      std::optional<std::string> note);
Op<Task> block_task(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string by,
                    std::string reason);
Op<Task> add_task_note(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string by,
                       std::string text);
Op<Task> review_task(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string by,
                     std::string summary, std::optional<std::string> workspace);
Op<Task> send_back_task(std::shared_ptr<Engine> engine, std::string name, std::string id, std::string note);
Op<void> delete_task(std::shared_ptr<Engine> engine, std::string name, std::string id);
Op<std::uint64_t> delete_archived_tasks(std::shared_ptr<Engine> engine, std::string name);

Op<void> reorder_tasks(std::shared_ptr<Engine> engine, std::string name, std::vector<std::string> ids);
Op<std::vector<Task>> move_tasks(std::shared_ptr<Engine> engine, std::string from, std::vector<std::string> ids,
                                 std::string to);

struct BulkRequest {
    std::string site;  // the route's name, resolved by the operation
    std::string id;
    std::optional<TaskStatus> status;
    std::optional<TaskPriority> priority;
    bool remove = false;
};
Op<std::vector<ChangedTask>> bulk_change_tasks(std::shared_ptr<Engine> engine, std::vector<BulkRequest> items,
                                               std::string by);
Op<std::vector<Task>> restore_tasks(std::shared_ptr<Engine> engine, std::vector<TaskRef> refs);
Op<void> set_list_agents(std::shared_ptr<Engine> engine, std::string name, bool enabled);
// One agent's day: its entries since local midnight and the live claims it holds now.
struct AgentDay {
    std::string name;
    std::uint32_t claimed = 0;
    std::uint32_t done = 0;
    std::uint32_t blocked = 0;
    std::uint32_t review = 0;
    std::uint32_t working = 0;
    std::int64_t last_ms = 0;
};
BOOST_DESCRIBE_STRUCT(AgentDay, (), (name, claimed, done, blocked, review, working, last_ms))

// The start of the local day holding `now`, as Unix ms, for a zone `offset_minutes` east of UTC.
std::uint64_t local_day_start(std::uint64_t now, std::int64_t offset_minutes);
// Agents in the order first met, then latest entry first; "you" is nobody's agent.
std::vector<AgentDay> count_agent_days(const AgentsTodayRows& rows, std::uint64_t now);
// Never fails: a failed read is logged and answers no agents.
asio::awaitable<std::vector<AgentDay>> agents_today(std::shared_ptr<Engine> engine);

Op<config::TaskSettings> set_task_settings(std::shared_ptr<Engine> engine, config::TaskSettings settings);

// Ends the claims that ran out by `now`; logs its own failure.
asio::awaitable<void> end_expired_task_claims(std::shared_ptr<Engine> engine, std::uint64_t now);
// Archives done tasks older than the settings' days; logs its own failure.
asio::awaitable<void> archive_done_tasks(std::shared_ptr<Engine> engine, std::uint64_t now);
asio::awaitable<void> purge_tasks(std::shared_ptr<Engine> engine, std::uint64_t cutoff);

// The sweep loop: a pass at once, then one after each pause; ends with the engine or when aborted.
asio::awaitable<void> run_task_sweep(std::weak_ptr<Engine> engine);
// One sweep pass: the claims that ran out, then the purge of tasks deleted long enough ago.
asio::awaitable<void> task_sweep_step(std::shared_ptr<Engine> engine, std::uint64_t now);
// The tasks' part of each pass of the store's upkeep: archive, then purge.
asio::awaitable<void> task_upkeep(std::shared_ptr<Engine> engine, std::uint64_t now);

} // namespace wyvel::tasks
