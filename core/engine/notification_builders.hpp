#pragma once
// One builder per kind of notification the engine raises for other subsystems: each fills the whole
// input (text, actions, merge key, site, lamp, category) and the caller raises it at once.

#include "core/engine/notifications.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::config {
struct RemovedVariablesNotice;
}

namespace wyvel::engine {

struct Engine;

// "{site}.{tld}" with the top-level domain of a fresh settings copy.
std::string site_host(const Engine& engine, std::string_view site);

// The table a query reads from (the first name after " from "), without schema or quoting.
std::optional<std::string> sql_table_name(std::string_view sql);

// A service or listener that can't take its port; `target` is the page the action opens.
NotificationInput port_problem_notification(std::string text, std::string target);

NotificationInput notify_failed_job(std::string_view site, std::string_view host, std::string_view name,
                                    std::string_view execution);
NotificationInput notify_n_plus_one(std::string_view site, std::string_view host, std::string_view route,
                                    std::string_view table, std::uint64_t n, std::int64_t trace);
// `code`: the exit status of the last run; none when the process was killed.
NotificationInput notify_process_exit(std::string_view site, std::string_view host, std::string_view key,
                                      std::string_view name, std::optional<std::int32_t> code);
NotificationInput notify_startup_warning(std::string key, std::string text);
// A secrets file that couldn't be read was set aside and its settings start empty.
NotificationInput notify_secrets_reset(std::string key, std::string text);
NotificationInput notify_slow_query(std::string_view site, std::string_view host, double ms, std::int64_t dump);
NotificationInput notify_slow_route(std::string_view site, std::string_view host, std::string_view route,
                                    std::uint64_t duration_ms, std::int64_t trace);
NotificationInput notify_env_removed(const config::RemovedVariablesNotice& notice);
// `page`: the trace's route without its method; `value`: the vital as written.
NotificationInput notify_poor_vitals(std::string_view site, std::string_view host, std::string_view page,
                                     std::string_view vital, std::string_view value, std::int64_t trace);
NotificationInput notify_share_address(std::string_view site, std::string_view host, std::string_view address);
NotificationInput notify_share_stopped(std::string_view site, std::string_view host, std::string_view reason);
NotificationInput notify_new_exception(std::string_view site, std::string_view host, std::string_view cls,
                                       std::string_view message, std::int64_t trace);
NotificationInput notify_share_dropped(std::string_view site, std::string_view host);
NotificationInput notify_process_stopped(std::string_view site, std::string_view host, std::string_view key,
                                         std::string_view name);
NotificationInput notify_process_crashing(std::string_view site, std::string_view host, std::string_view key,
                                          std::string_view name);
NotificationInput notify_service_stopped(std::string_view key, std::string_view label, bool can_start);
// `message` empty: the terminal rang its bell.
NotificationInput notify_terminal(std::string_view site, std::string_view host, std::string_view terminal,
                                  std::string_view title, std::string_view message);
NotificationInput notify_server_exited(std::string_view site, std::string_view host);
NotificationInput notify_shared(std::string_view site, std::string_view host, std::string_view address);
// New caught mail: `site` none for mail of no site (then `host` is unused), `count` the messages
// to report, `subject` the newest one's.
NotificationInput notify_new_mail(std::optional<std::string_view> site, std::string_view host, std::uint64_t count,
                                  std::string_view subject);
NotificationInput notify_exception(std::string_view site, std::string_view host, std::string_view message,
                                   std::int64_t dump);

} // namespace wyvel::engine
