#include "core/monitor/history_db.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/platform/files.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::monitor {
namespace {

namespace fs = std::filesystem;

const std::string token(64, 'a');

Batch job_batch(int events, bool last) {
    Batch b;
    b.v = 2;
    b.token = token;
    b.site = "shop";
    b.execution.id = "0123456789abcdef";
    b.execution.source = ExecutionSource::job;
    b.execution.name = "SendMail";
    for (int i = 0; i < events; ++i) {
        ExecutionEvent event;
        event.kind = "log";
        event.name = "step";
        b.events.push_back(event);
    }
    if (last) {
        b.end.emplace();
        b.end->duration_us = 1500.0;
        b.end->status = "processed";
    }
    return b;
}

class MonitorHistory : public wyvel::testing::TempFolderTest {};

TEST_F(MonitorHistory, StartsFreshAtVersionOne) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_TRUE(opened->notes.empty());
    store::close_store(opened->handle);
    auto raw = store::testing::raw_open(temp.path() / "db" / "monitor.db");
    EXPECT_EQ(store::testing::value_of<std::int64_t>(raw, "PRAGMA user_version"), 1);
    EXPECT_EQ(store::testing::value_of<std::string>(
                  raw, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name)"),
              "events executions group_hours groups trace_http traces");
}

TEST_F(MonitorHistory, MovesADamagedFileAsideAndDropsUnnamedBodies) {
    const fs::path db = temp.path() / "db";
    fs::create_directories(db / "monitor-blobs");
    std::ofstream(db / "monitor.db") << std::string(4096, '\x5a');
    std::ofstream(db / "monitor-blobs" / "leftover") << "x";
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_EQ(opened->notes.size(), 1u);
    EXPECT_NE(opened->notes[0].find("monitor.db.corrupt-"), std::string::npos) << opened->notes[0];
    store::close_store(opened->handle);
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(db)) aside += entry.path().filename().string().starts_with("monitor.db.corrupt-");
    EXPECT_EQ(aside, 1);
    EXPECT_FALSE(fs::exists(db / "monitor-blobs" / "leftover"));
}

TEST_F(MonitorHistory, KeepsAJobSentInThreeBatches) {
    auto opened = open_monitor_db(temp.path());
    ASSERT_TRUE(opened);
    MonitorState state(token, opened->handle);
    ingest_batch(state, job_batch(2, false));
    ingest_batch(state, job_batch(2, false));
    EXPECT_TRUE(take_history_items(*state.history_queue, 500).empty());
    ingest_batch(state, job_batch(1, true));
    auto items = take_history_items(*state.history_queue, 500);
    ASSERT_EQ(items.size(), 1u);
    const auto dir = opened->handle.dir();
    auto saved = store::store_call_blocking(opened->handle,
                                            [&](Connection& conn) { return save_history_batch(conn, dir, items); });
    ASSERT_TRUE(saved) << saved.error().text();
    auto listed = store::store_call_blocking(opened->handle, [](Connection& conn) {
        return list_executions(conn, ExecutionSource::job, std::nullopt, 100);
    });
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    const auto& job = listed->front();
    EXPECT_EQ(job.duration_ms, 1.5);
    EXPECT_EQ(job.status, "processed");
    EXPECT_EQ(job.events.size(), 5u);
    EXPECT_EQ(job.name, "SendMail");
    store::close_store(opened->handle);
}

} // namespace
} // namespace wyvel::monitor
