#include "cli/sites/backup_command.hpp"

#include "cli/text/clock_text.hpp"
#include "cli/testing/stand_in_daemon.hpp"
#include "core/base/time.hpp"
#include "core/codec/json_codec.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

namespace wyvel::cli {
namespace {

// The stand-in daemon and its captured console.
using namespace testing;

TEST(BackupText, SizesAndLocalDates) {
    EXPECT_EQ(backup_size(0), "0 bytes");
    EXPECT_EQ(backup_size(1023), "1023 bytes");
    EXPECT_EQ(backup_size(1024), "1 KB");
    EXPECT_EQ(backup_size(1048575), "1023 KB");
    EXPECT_EQ(backup_size(1572864), "1.5 MB");
    EXPECT_EQ(backup_size(3221225472), "3.0 GB");
    const std::int64_t late = 1767223800000;  // 2025-12-31 23:30 UTC
    EXPECT_EQ(minute_text(late, 0), "2025-12-31 23:30");
    EXPECT_EQ(minute_text(late, 60), "2026-01-01 00:30");
    EXPECT_EQ(minute_text(late, -330), "2025-12-31 18:00");
    EXPECT_EQ(minute_text(1000, -60), "1970-01-01 00:00") << "clamped at the epoch";
    // The last millisecond the daemon can write is that day, not 1970, whichever way it is shifted.
    EXPECT_EQ(minute_text(UINT64_MAX, 60), "584556019-04-03 ");
    EXPECT_EQ(minute_text(UINT64_MAX, -60), "584556019-04-03 ");
}

backups::BackupsView sample_view() {
    backups::BackupsView view;
    view.display_folder = "~/.local/share/Quenlo/backups";
    view.settings.enabled = true;
    view.settings.time = "03:00";
    view.settings.keep_days = 7;
    view.next_run_at_ms = 1767236400000;  // 2026-01-01 03:00 UTC
    auto backup = [](std::string id, std::uint64_t at, std::uint64_t size, backups::Reason reason) {
        backups::Backup b;
        b.id = std::move(id);
        b.created_at_ms = at;
        b.size = size;
        b.reason = reason;
        return b;
    };
    backups::BackupDatabase shop, logs;
    shop.name = "shop";
    shop.backups = {backup("mysql/shop/2026-01-01_03-00-00.sql.gz", 1767236400000, 1572864, backups::Reason::scheduled),
                    backup("mysql/shop/b2.sql.gz", 1767223800000, 1023, backups::Reason::beforeRestore)};
    logs.name = "logs";
    logs.skipped = true;
    backups::BackupService mysql, postgres;
    mysql.id = "mysql";
    mysql.label = "MySQL";
    mysql.running = true;
    mysql.databases = {shop, logs};
    postgres.id = "postgres";
    postgres.label = "PostgreSQL";
    postgres.error = "pg_dump failed";
    view.services = {mysql, postgres};
    return view;
}

TEST(BackupList, TheViewWithItsScheduleServicesAndBackups) {
    EXPECT_EQ(backups_view_text(sample_view(), 0),
              "Folder: ~/.local/share/Quenlo/backups\n"
              "Daily at 03:00, kept 7 days. Next 2026-01-01 03:00.\n"
              "\n"
              "MySQL (mysql)\n"
              "  shop\n"
              "    2026-01-01 03:00     1.5 MB  Scheduled       mysql/shop/2026-01-01_03-00-00.sql.gz\n"
              "    2025-12-31 23:30  1023 bytes  Before restore  mysql/shop/b2.sql.gz\n"
              "  logs (skipped in daily backups)\n"
              "    No backups yet.\n"
              "\n"
              "PostgreSQL (postgres): off, backs up the next time it runs\n"
              "  Last run failed: pg_dump failed\n"
              "  No databases yet.\n");
    auto off = sample_view();
    off.next_run_at_ms.reset();
    off.services.clear();
    EXPECT_EQ(backups_view_text(off, 0),
              "Folder: ~/.local/share/Quenlo/backups\nDaily backups are off. Turn them on in Backups.\n");

    StandInDaemon daemon;
    daemon.answer("GET /v1/backups", codec::encode_json(sample_view()).dump());
    CapturedConsole json;
    ASSERT_EQ(run_handler(run_backup_command, parsed({"backup", "list", "--json"}), daemon, json), 0);
    EXPECT_EQ(nlohmann::json::parse(json.out)["services"][0]["databases"][0]["backups"][0]["reason"], "scheduled");
}

std::string view_with_jobs(std::vector<backups::BackupJob> jobs) {
    backups::BackupsView view;
    view.jobs = std::move(jobs);
    return codec::encode_json(view).dump();
}

backups::BackupJob job(std::string service, std::string state, std::vector<backups::JobStep> steps,
                       std::uint64_t started_at_ms) {
    backups::BackupJob job;
    job.service = std::move(service);
    job.kind = "backup";
    job.steps = std::move(steps);
    job.state = std::move(state);
    job.started_at_ms = started_at_ms;
    return job;
}

TEST(BackupNow, FollowsTheServicesNewJobPrintingEachDatabaseOnce) {
    const auto soon = static_cast<std::uint64_t>(now_ms() + 60'000);
    const auto before = static_cast<std::uint64_t>(now_ms() - 60'000);
    const backups::JobStep shop_done{"shop", "done", "1.5 MB"};
    StandInDaemon daemon;
    daemon.answer("POST /v1/backups/run", R"({"ok":true})");
    daemon.answer_in_turn(
        "GET /v1/backups",
        {view_with_jobs({job("mysql", "running", {shop_done, {"blog", "running", {}}}, soon),
                         job("mysql", "failed", {{"old", "failed", {}}}, before),
                         job("postgres", "running", {{"other", "done", {}}}, soon)}),
         view_with_jobs({job("mysql", "done", {shop_done, {"blog", "skipped", {}}, {"logs", "failed", "no space"}}, soon)})});
    CapturedConsole console;
    ASSERT_EQ(run_handler(run_backup_command, parsed({"backup", "now", "mysql"}), daemon, console), 0);
    EXPECT_EQ(console.out, "Backing up…\n  ✓ shop 1.5 MB\n  ✓ blog\n  ✗ logs no space\nDone.\n");
    EXPECT_EQ(nlohmann::json::parse(daemon.sent()[0].body), nlohmann::json::parse(R"({"service":"mysql","database":null})"));
}

TEST(BackupRestore, FollowsTheBackupsServiceAndEndsWithTheJobsError) {
    const auto soon = static_cast<std::uint64_t>(now_ms() + 60'000);
    StandInDaemon daemon;
    daemon.answer("POST /v1/backups/restore", R"({"ok":true})");
    auto failed = job("mysql", "failed", {{"shop", "failed", {}}}, soon);
    failed.error = "The dump doesn't fit this server.";
    daemon.answer("GET /v1/backups", view_with_jobs({job("mysqlx", "running", {}, soon), failed}));
    CapturedConsole console;
    EXPECT_EQ(failure(run_handler(run_backup_command, parsed({"backup", "restore", "mysql/shop/b1.sql.gz", "--into", "copy"}),
                                  daemon, console)),
              "The dump doesn't fit this server.");
    EXPECT_EQ(console.out, "Restoring…\n  ✗ shop\n");
    EXPECT_EQ(nlohmann::json::parse(daemon.sent()[0].body),
              nlohmann::json::parse(R"({"backup":"mysql/shop/b1.sql.gz","into":"copy"})"));

    // No job listed: done after one look.
    StandInDaemon quiet;
    quiet.answer("POST /v1/backups/restore", R"({"ok":true})");
    quiet.answer("GET /v1/backups", view_with_jobs({}));
    CapturedConsole done;
    ASSERT_EQ(run_handler(run_backup_command, parsed({"backup", "restore", "nosuch"}), quiet, done), 0);
    EXPECT_EQ(done.out, "Restoring…\nDone.\n");

    // A start time past the signed range is still later than the ask, not a job of long ago.
    StandInDaemon late;
    late.answer("POST /v1/backups/restore", R"({"ok":true})");
    auto last = job("mysql", "failed", {}, std::numeric_limits<std::uint64_t>::max());
    last.error = "The disk is full.";
    late.answer("GET /v1/backups", view_with_jobs({last}));
    CapturedConsole told;
    EXPECT_EQ(failure(run_handler(run_backup_command, parsed({"backup", "restore", "mysql/shop/b1.sql.gz"}), late, told)),
              "The disk is full.");
}

TEST(BackupSkip, NamesTheDatabase) {
    StandInDaemon daemon;
    daemon.answer("POST /v1/backups/skip", R"({"ok":true})");
    CapturedConsole console;
    ASSERT_EQ(run_handler(run_backup_command, parsed({"backup", "skip", "mysql", "logs"}), daemon, console), 0);
    ASSERT_EQ(run_handler(run_backup_command, parsed({"backup", "include", "mysql", "logs"}), daemon, console), 0);
    EXPECT_EQ(console.out, "logs is skipped in daily backups.\nlogs is included in daily backups.\n");
    EXPECT_EQ(nlohmann::json::parse(daemon.sent()[1].body),
              nlohmann::json::parse(R"({"service":"mysql","database":"logs","skip":false})"));
}

} // namespace
} // namespace wyvel::cli
