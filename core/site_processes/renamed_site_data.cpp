#include "core/site_processes/renamed_site_data.hpp"

#include "core/base/log.hpp"
#include "core/engine/engine_access.hpp"
#include "core/notes/note_store.hpp"
#include "core/sites/folders/env_file.hpp"
#include "core/store/background_save.hpp"
#include "core/store/records/call_store.hpp"
#include "core/tasks/task_store.hpp"

namespace wyvel::site_processes {
namespace {

constexpr std::string_view log_target = "wyvel_core::site_processes";

void move_site_notes(engine::Engine& engine, const std::string& from, const std::string& to) {
    if (!store_of(engine)) return;
    store::save_in_background(*store_of(engine), "notes for a renamed site",
                              [from, to](store::Connection& c) -> store::StoreStatus {
                                  auto moved = notes::move_notes_site(c, from, to);
                                  if (!moved) return store::store_fail(std::move(moved.error()));
                                  return {};
                              });
}

void move_site_comments(engine::Engine& engine, const std::string& from, const std::string& to) {
    if (!store_of(engine)) return;
    store::save_in_background(*store_of(engine), "comments for a renamed site",
                              [from, to](store::Connection& c) -> store::StoreStatus {
                                  auto moved = c.execute("UPDATE change_comments SET site = ?2 WHERE site = ?1", from, to);
                                  if (!moved) return store::store_fail(std::move(moved.error()));
                                  return {};
                              });
}

asio::awaitable<void> rename_site_records(std::shared_ptr<engine::Engine> engine, std::string from, std::string to) {
    if (!store_of(*engine)) co_return;
    auto work = [from, to](store::Connection& c) -> store::StoreStatus {
        auto moved = tasks::move_site_tasks(c, from, to);
        if (!moved) return store::store_fail(std::move(moved.error()));
        return {};
    };
    auto moved = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!moved) log::warn(log_target, "couldn't move the site's tasks", {{"error", moved.error().text()}});
}

} // namespace

asio::awaitable<void> move_renamed_site_data(std::shared_ptr<engine::Engine> engine, RenamedSite site) {
    auto rewrite = [folder = site.folder, from = site.old_host, to = site.new_host] {
        return sites::rewrite_env_app_url(folder, from, to);
    };
    co_await run_blocking(std::move(rewrite));
    move_site_notes(*engine, site.old_name, site.new_name);
    move_site_comments(*engine, site.old_name, site.new_name);
    co_await rename_site_records(engine, site.old_name, site.new_name);
    if (!site_name_followers_of(*engine).empty()) {
        auto follow = [engine, from = site.old_name, to = std::optional<std::string>(site.new_name)] {
            for (const auto& told : site_name_followers_of(*engine)) told(from, to);
        };
        co_await run_blocking(std::move(follow));
    }
}

} // namespace wyvel::site_processes
