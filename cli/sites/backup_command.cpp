/*
 * Carries out the backup subcommands through the daemon and renders its backups view as text.
 * Starting a backup or a restore posts a request, then polls that view until none of the matching
 * jobs runs. The start time is taken before the request is sent, because it is what tells this
 * command's jobs from older ones. Times are shown with a UTC offset that is read once per command
 * and passed down.
 */
#include "cli/sites/backup_command.hpp"

#include "cli/text/clock_text.hpp"
#include "cli/link/daemon_requests.hpp"
#include "core/base/time.hpp"
#include "core/codec/json_codec.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <set>

namespace wyvel::cli {
namespace {

// The value after the switch covers a reason outside the enum.
std::string_view reason_name(backups::Reason reason) {
    switch (reason) {
    case backups::Reason::scheduled: return "Scheduled";
    case backups::Reason::manual: return "Manual";
    case backups::Reason::beforeRestore: return "Before restore";
    case backups::Reason::imported: return "Imported";
    case backups::Reason::beforeDrop: return "Before drop";
    case backups::Reason::beforeRemove: return "Before remove";
    }
    return "Manual";
}

// The local zone's offset now; 0 (UTC) when it can't be read.
std::int32_t local_utc_offset_minutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return 0;
    // The offset is in seconds east of UTC: 19800 becomes 330 minutes, and zones west of UTC give
    // negative values.
    return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

// A missing value is sent as an explicit null, so the key is in the request either way.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Prints each database of the jobs started since `since_ms` as it finishes, until none runs.
asio::awaitable<CommandResult> follow_jobs(CommandContext context, std::optional<std::string> service,
                                           std::uint64_t since_ms) {
    // Keys of service and step label already printed. Each poll brings the finished steps again,
    // and this set keeps them from being printed twice; jobs of one service that share a label
    // also share the key.
    std::set<std::string> printed;
    for (;;) {
        // The wait comes before the first look, which gives the daemon one interval to list the
        // new job.
        co_await sleep_for(backup_poll_interval);
        auto view = co_await get_backups_view(context.endpoint);
        if (!view) co_return std::unexpected(std::move(view.error()));
        // These point into this round's view, so they must not be kept past the round.
        std::vector<const backups::BackupJob*> taken;
        for (const auto& job : view->jobs) {
            // A job started in the very millisecond of `since_ms` still counts.
            if (job.started_at_ms < since_ms) continue;
            if (service && job.service != *service) continue;
            taken.push_back(&job);
        }
        for (const auto* job : taken) {
            for (const auto& step : job->steps) {
                // A step in another state is passed over now and looked at again in the next poll.
                if (step.state != "done" && step.state != "skipped" && step.state != "failed") continue;
                if (!printed.insert(job->service + ":" + step.label).second) continue;
                context.console.out(fmt::format("  {} {}{}\n", step.state == "failed" ? "✗" : "✓", step.label,
                                                step.meta ? " " + *step.meta : std::string()));
            }
        }
        // With no matching job there is nothing to wait for, and the command ends as done.
        if (taken.empty()) break;
        // Failures are looked at after the last job has stopped, so one failed job doesn't cut off
        // the progress of the others.
        if (std::ranges::any_of(taken, [](const auto* job) { return job->state == "running"; })) continue;
        for (const auto* job : taken) {
            // With several failures the first in the view's order is the one reported.
            if (job->state == "failed") co_return command_error(job->error.value_or("It failed"));
        }
        break;
    }
    context.console.out("Done.\n");
    co_return 0;
}

asio::awaitable<CommandResult> list_backups(Record list, CommandContext context, std::int32_t offset) {
    auto view = co_await get_backups_view(context.endpoint);
    if (!view) co_return std::unexpected(std::move(view.error()));
    // The JSON form is the whole view, with times as the daemon gives them; the offset matters to
    // the text form alone.
    if (list.flag("json")) {
        context.console.out(codec::encode_json(*view).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                            "\n");
    } else {
        context.console.out(backups_view_text(*view, offset));
    }
    co_return 0;
}

// Without a service the request carries null and the jobs of all services are followed. A refused
// request returns its error before "Backing up…" is printed.
asio::awaitable<CommandResult> back_up_now(Record now, CommandContext context, std::uint64_t started) {
    const auto service = now.text("service");
    nlohmann::json body{{"service", text_or_null(service)}, {"database", text_or_null(now.text("database"))}};
    auto ran = co_await client::post_value(context.endpoint, "/v1/backups/run", std::move(body));
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    context.console.out("Backing up…\n");
    co_return co_await follow_jobs(std::move(context), service, started);
}

asio::awaitable<CommandResult> restore_backup(Record restore, CommandContext context, std::uint64_t started) {
    const std::string backup = restore.text("backup").value_or("");
    nlohmann::json body{{"backup", backup}, {"into", text_or_null(restore.text("into"))}};
    auto ran = co_await client::post_value(context.endpoint, "/v1/backups/restore", std::move(body));
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    context.console.out("Restoring…\n");
    // The part of the id before the first slash is taken as the service to follow: "a/b/c" gives
    // "a". An id without a slash is used whole, since `find` then returns `npos`.
    co_return co_await follow_jobs(std::move(context), backup.substr(0, backup.find('/')), started);
}

asio::awaitable<CommandResult> skip_database(Record command, CommandContext context) {
    // Serves both subcommands: "include" sends the same request with `skip` false.
    const bool skip = command.name == "skip";
    const std::string database = command.text("database").value_or("");
    nlohmann::json body{{"service", command.text("service").value_or("")}, {"database", database}, {"skip", skip}};
    auto done = co_await client::post_value(context.endpoint, "/v1/backups/skip", std::move(body));
    if (!done) co_return std::unexpected(std::move(done.error()));
    context.console.out(database + (skip ? " is skipped in daily backups.\n" : " is included in daily backups.\n"));
    co_return 0;
}

} // namespace

// Units step by 1024. KB is a whole number rounded down, so 2047 bytes read "1 KB"; from MB on
// there is one decimal, so 1572864 bytes read "1.5 MB".
std::string backup_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    if (bytes < kib) return fmt::format("{} bytes", bytes);
    if (bytes < mib) return fmt::format("{} KB", bytes / kib);
    if (bytes < gib) return fmt::format("{:.1f} MB", double(bytes) / double(mib));
    return fmt::format("{:.1f} GB", double(bytes) / double(gib));
}

std::string backups_view_text(const backups::BackupsView& view, std::int32_t offset_minutes) {
    std::string out = "Folder: " + view.display_folder + "\n";
    // The daily line prints the next run, so it needs that time as well as the setting.
    if (view.settings.enabled && view.next_run_at_ms) {
        out += fmt::format("Daily at {}, kept {} days. Next {}.\n", view.settings.time, view.settings.keep_days,
                           minute_text(*view.next_run_at_ms, offset_minutes));
    } else {
        out += "Daily backups are off. Turn them on in Backups.\n";
    }
    for (const auto& service : view.services) {
        out += fmt::format("\n{} ({}){}\n", service.label, service.id,
                           service.running ? "" : ": off, backs up the next time it runs");
        if (service.error) out += "  Last run failed: " + *service.error + "\n";
        // An empty service or database gets a line of its own, so that it doesn't look like a
        // cut-off listing.
        if (service.databases.empty()) out += "  No databases yet.\n";
        for (const auto& database : service.databases) {
            out += "  " + database.name + (database.skipped ? " (skipped in daily backups)" : "") + "\n";
            if (database.backups.empty()) out += "    No backups yet.\n";
            for (const auto& backup : database.backups) {
                // The size is set right in 9 columns and the reason left in 15, enough for "Before
                // restore" with its 14 letters; the id comes last because its length varies.
                out += fmt::format("    {}  {:>9}  {:<15} {}\n", minute_text(backup.created_at_ms, offset_minutes),
                                   backup_size(backup.size), reason_name(backup.reason), backup.id);
            }
        }
    }
    return out;
}

asio::awaitable<CommandResult> run_backup_command(Record command, CommandContext context) {
    // Compared with the jobs' unsigned start times; a clock before 1970 counts as 0.
    const auto started = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms(), 0));
    const std::int32_t offset = local_utc_offset_minutes();
    const Record* sub = command.sub();
    if (!sub) co_return command_error("Name a backup command. Run wyvel backup --help.");
    // `sub` points into `command`, so the handlers get a copy: they are coroutines, and a record
    // held by value lives in their own frame while they wait.
    Record chosen = *sub;
    if (chosen.name == "list") co_return co_await list_backups(std::move(chosen), std::move(context), offset);
    if (chosen.name == "now") co_return co_await back_up_now(std::move(chosen), std::move(context), started);
    if (chosen.name == "restore") co_return co_await restore_backup(std::move(chosen), std::move(context), started);
    if (chosen.name == "skip" || chosen.name == "include") {
        co_return co_await skip_database(std::move(chosen), std::move(context));
    }
    co_return command_error("Unknown backup command " + chosen.name + ". Run wyvel backup --help.");
}

} // namespace wyvel::cli
