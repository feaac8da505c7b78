/*
 * Checks the exact text that process records turn into as JSON, TOML and digest input, and the
 * views built from a supervisor's state. The expected strings fix member names, their order and
 * which absent or false members are left out, so a change to any of these shows up as a failed
 * comparison. The last test fills a Supervisor by hand through insert_run and set_process_status,
 * without starting a process, and reads it back through site_process_views and list_processes.
 */
#include "core/api/records/process_records.hpp"
#include "core/codec/json_codec.hpp"
#include "core/config/process_def.hpp"
#include "core/supervisor/supervisor.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace wyvel::supervisor {
namespace {

TEST(ProcessRecords, JsonFormsLeaveOutAbsentMembers) {
    // The view is filled by position, so a reordered or added ProcessView field changes what these
    // values mean. Four optional members start empty and must be missing from the text, not
    // written as null.
    ProcessView view{"queue", "Queue", "php artisan queue:work", true, false, false, std::nullopt, std::nullopt,
                     ProcessState::running, std::nullopt, "proc:shop:queue", std::nullopt};
    EXPECT_EQ(to_json(view).dump(),
              R"({"id":"queue","name":"Queue","command":"php artisan queue:work","keepRunning":true,"once":false,)"
              R"("startOnVisit":false,"state":"running","logSource":"proc:shop:queue"})");
    view.last_run = LastRun{Outcome::failed, -1, 5, 6, "boom"};
    view.started_ms = 7;
    view.detail = "d";
    view.from = SettingSource::local;
    EXPECT_EQ(to_json(view).dump(),
              R"({"id":"queue","name":"Queue","command":"php artisan queue:work","keepRunning":true,"once":false,)"
              R"("startOnVisit":false,"lastRun":{"outcome":"failed","code":-1,"endedMs":5,"tookMs":6,"message":"boom"},)"
              R"("startedMs":7,"state":"running","detail":"d","logSource":"proc:shop:queue","from":"wyvel.local.toml"})");
    // A missing exit code and an empty message are both left out, while the two times stay.
    EXPECT_EQ(to_json(LastRun{Outcome::done, std::nullopt, 1, 2, ""}).dump(), R"({"outcome":"done","endedMs":1,"tookMs":2})");
    // Where a process comes from reads back as it came: absent, a file, or given as null.
    const std::string bare = R"({"id":"q","name":"Q","command":"x","keepRunning":false,"state":"stopped","logSource":"s")";
    // An absent "from" and a null one must stay distinct through decoding and writing. It is the
    // last member, so comparing the end of the text is enough.
    for (const std::string from : {"", R"(,"from":"wyvel.local.toml")", R"(,"from":null)"}) {
        auto read = codec::decode_json<ProcessView>(bare + from + "}");
        ASSERT_TRUE(read) << read.error().detail();
        EXPECT_EQ(codec::write_json(*read).ends_with("\"logSource\":\"s\"" + from + "}"), true) << codec::write_json(*read);
    }
    EXPECT_EQ(to_json(ProcessFacts{"web", std::nullopt, std::nullopt}).dump(), R"({"id":"web"})");
    EXPECT_EQ(setting_source_json(std::nullopt).dump(), "null");
    // Keys come out sorted: "web" is given first, yet "api" is written first.
    EXPECT_EQ(setting_sources_json({{"web", SettingSource::wyvel}, {"api", SettingSource::committed}}).dump(),
              R"({"api":"wyvel.toml","web":"wyvel"})");
}

TEST(ProcessRecords, TomlAndDigestForms) {
    // A false keep_running is written here, while false once and start_on_visit are dropped.
    EXPECT_EQ(*process_def_toml(ProcessDef{"q", "Q", "run", false, false, false}),
              "id = \"q\"\nname = \"Q\"\ncommand = \"run\"\nkeep_running = false\n");
    // Unlike the form above, this one drops a false keep_running too.
    EXPECT_EQ(*process_definition_toml(ProcessDefinition{std::nullopt, "run", false, false, false}), "command = \"run\"\n");
    EXPECT_EQ(fingerprint_json(ProcessDefinition{"N", "run", false, true, false}).dump(), R"({"name":"N","command":"run","once":true})");
    std::map<std::string, ProcessDefinition> a{{"web", {"Web", "serve", false, false, false}}, {"api", {std::nullopt, "x", true, false, true}}};
    auto b = a;
    // Renaming a process must leave the digest input as it was, because the name is no part of it.
    b["web"].name = "Other";
    EXPECT_EQ(trust_digest_json(a), trust_digest_json(b));
    EXPECT_EQ(trust_digest_json(a),
              R"({"api":{"command":"x","keep_running":true,"once":false,"start_on_visit":true},)"
              R"("web":{"command":"serve","keep_running":false,"once":false,"start_on_visit":false}})");
}

TEST(ProcessRecords, SiteViewsFollowTheStatus) {
    Runtime rt{1};
    Supervisor sup(rt.executor(), std::make_shared<LogBuffer>());
    std::vector<ProcessDef> defs = {
        {"a", "A", "x", true, false, true}, {"b", "B", "x", true, true, true}, {"c", "C", "x", false, false, false},
        {"d", "D", "x", false, false, false}, {"e", "E", "x", false, false, false}, {"f", "F", "x", false, false, false}};
    // The entry has to exist first: set_process_status changes the stored status of a known key,
    // and insert_run leaves a new one in starting.
    auto put = [&](const std::string& id, ProcessStatus status) {
        ProcessLaunch launch;
        launch.name = process_key("shop", id);
        sup.insert_run(launch, std::nullopt, 0);
        sup.set_process_status(launch.name, status);
    };
    put("a", ProcessStatus::restarting("boom", 4));
    put("b", ProcessStatus::exited());
    put("c", ProcessStatus::exited());
    put("d", ProcessStatus::failed("bad"));
    put("e", ProcessStatus::running());
    std::map<std::string, SettingSource> sources{{"d", SettingSource::committed}};
    auto views = site_process_views(sup, "shop", defs, &sources);
    ASSERT_EQ(views.size(), 6u);
    // A pending restart is shown as starting, but it has no start time, since process_started_ms
    // answers for starting and running alone.
    EXPECT_EQ(views[0].state, ProcessState::starting);
    EXPECT_EQ(views[0].detail, "Exited, restarting in 4 s: boom");
    EXPECT_FALSE(views[0].started_ms);
    EXPECT_EQ(views[1].state, ProcessState::stopped);
    // "b" is a run-once process, so a clean exit needs no explanation and both of its true flags
    // are shown as false.
    EXPECT_FALSE(views[1].detail);
    EXPECT_FALSE(views[1].keep_running);
    EXPECT_FALSE(views[1].start_on_visit);
    EXPECT_EQ(views[2].detail, "Stopped: exited with status 0");
    EXPECT_EQ(views[3].state, ProcessState::failed);
    EXPECT_EQ(views[3].detail, "bad");
    EXPECT_EQ(views[3].from, SettingSource::committed);
    EXPECT_EQ(views[4].state, ProcessState::running);
    EXPECT_TRUE(views[4].started_ms);
    // "f" was never inserted, and an unknown key reads as stopped. It is also missing from the
    // sources map, so its origin falls back to wyvel.
    EXPECT_EQ(views[5].state, ProcessState::stopped);
    EXPECT_EQ(views[5].from, SettingSource::wyvel);
    EXPECT_EQ(views[5].log_source, "proc:shop:f");

    // Exited and failed entries are dropped, while "a" stays because a process waiting to restart
    // counts as live.
    auto live = sup.list_processes();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].key, "proc:shop:a");
    EXPECT_EQ(live[1].key, "proc:shop:e");
}

} // namespace
} // namespace wyvel::supervisor
