// The registry against a real store file (titles, limits, ids and run numbers across a restart,
// the kept runs) and the keeping of a run's events and the readers of its event file and output.
#include "core/scratchpads/run_events.hpp"
#include "core/scratchpads/scratchpad_registry.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace wyvel::scratchpads {
namespace {

namespace ev = api::run_events;
using testing::TempFolder;

struct Store {
    TempFolder temp;
    std::filesystem::path file = temp.path() / "main.db";
    store::StoreHandle open() { return store::start_store_thread(store::testing::migrated_open(file), temp.path(), "test db"); }
    void run(const std::string& sql) {
        auto conn = store::testing::raw_open(file);
        store::testing::exec(conn, sql);
    }
    std::int64_t count(const std::string& sql) {
        auto conn = store::testing::raw_open(file);
        return store::testing::value_of<std::int64_t>(conn, sql);
    }
};

// Waits for the writes posted so far.
void settle(ScratchpadsState& state) {
    (void)store::store_call_blocking(*state.store, [](store::Connection&) -> store::StoreResult<int> { return 0; });
}

std::string error_text(const engine::EngineError& error) {
    return std::get<engine::ScratchpadError>(error.carried).text();
}

TEST(ScratchpadRegistry, TitlesCodeAndTheSiteLimit) {
    ScratchpadsState state;
    auto first = create_scratchpad(state, "blog", std::nullopt, "1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "s-1");
    EXPECT_EQ(first->title, "Scratchpad");
    EXPECT_EQ(create_scratchpad(state, "blog", std::nullopt, "")->title, "Scratchpad 2");
    EXPECT_EQ(create_scratchpad(state, "shop", std::nullopt, "")->title, "Scratchpad");
    EXPECT_EQ(create_scratchpad(state, "blog", "  " + std::string(70, 'x') + " ", "")->title, std::string(60, 'x'));

    const struct {
        std::optional<std::string> title;
        std::string code;
        std::string error;
    } refusals[] = {
        {" \t", "", "A scratchpad needs a name"},
        {std::nullopt, std::string(code_limit + 1, 'a'),
         "Keep a scratchpad under 256 KB. Move longer code into a file in the project and call it from here."},
    };
    for (const auto& r : refusals) {
        auto refused = create_scratchpad(state, "blog", r.title, r.code);
        ASSERT_FALSE(refused);
        EXPECT_EQ(error_text(refused.error()), r.error);
    }
    EXPECT_TRUE(create_scratchpad(state, "blog", std::nullopt, std::string(code_limit, 'a')));
    while (list_site_scratchpads(state, "blog").size() < scratchpads_per_site) create_scratchpad(state, "blog", "t", "");
    auto full = create_scratchpad(state, "blog", std::nullopt, "");
    ASSERT_FALSE(full);
    EXPECT_EQ(error_text(full.error()),
              "blog.test has 100 scratchpads, the most a site keeps. Close ones you're done with to add more.");
    EXPECT_EQ(list_site_scratchpads(state, "Blog").size(), 0u);
}

TEST(ScratchpadRegistry, RunsAndIdsSurviveARestartAndOnlyFiftyRunsStay) {
    Store db;
    auto handle = db.open();
    db.run("INSERT INTO scratchpads VALUES ('s-2', 'blog', 'A', 'x', 1, 1), ('s-10', 'blog', 'B', 'y', 1, 1)");
    db.run("INSERT INTO scratchpad_runs VALUES ('s-10', 7, 5, 3, 'running', NULL, 'y')");
    {
        ScratchpadsState state;
        load_scratchpads(state, std::move(handle));
        auto list = list_site_scratchpads(state, "blog");
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].id, "s-2");
        EXPECT_FALSE(list[0].last);
        ASSERT_TRUE(list[1].last);
        EXPECT_EQ(list[1].last->status, RunStatus::stopped);
        EXPECT_EQ(create_scratchpad(state, "blog", std::nullopt, "")->id, "s-11");
        EXPECT_EQ(begin_scratchpad_run(state, "s-2")->run, 1u);
        auto again = begin_scratchpad_run(state, "s-2");
        ASSERT_FALSE(again);
        EXPECT_EQ(error_text(again.error()), "This scratchpad is already running. Stop it first, or wait for it to finish.");
        record_scratchpad_run(state, "s-2", {1, 1, 1, RunStatus::failed, "E"}, "x");
        for (std::uint64_t n = 2; n <= 51; ++n) {
            auto begun = begin_scratchpad_run(state, "s-2");
            ASSERT_TRUE(begun);
            EXPECT_EQ(begun->run, n);
            record_scratchpad_run(state, "s-2", {n, n, 1, RunStatus::done, std::nullopt}, "x");
        }
        EXPECT_EQ(begin_scratchpad_run(state, "s-10")->run, 8u);
        settle(state);
        auto history = read_scratchpad_runs(state, "s-2");
        ASSERT_TRUE(history);
        ASSERT_EQ(history->size(), 50u);
        EXPECT_EQ(history->front().run, 51u);
        EXPECT_EQ(history->back().run, 2u);
        ASSERT_TRUE(close_scratchpad(state, "s-2"));
        // A run recorded after its scratchpad closed leaves no row.
        EXPECT_FALSE(record_scratchpad_run(state, "s-2", {52, 1, 1, RunStatus::done, std::nullopt}, "x"));
        settle(state);
    }
    EXPECT_EQ(db.count("SELECT count(*) FROM scratchpad_runs WHERE scratchpad = 's-2'"), 0);
    ScratchpadsState state;
    load_scratchpads(state, db.open());
    EXPECT_EQ(list_site_scratchpads(state, std::nullopt).size(), 2u);
    EXPECT_FALSE(with_scratchpad(state, "s-10")->running);
    auto missing = read_scratchpad_runs(state, "s-2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "There's no scratchpad s-2. It may have been closed.");
}

TEST(ScratchpadRegistry, WithoutAStoreTheHistoryIsThisLifetimes) {
    ScratchpadsState state;
    auto pad = create_scratchpad(state, "blog", std::nullopt, "");
    for (std::uint64_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(begin_scratchpad_run(state, pad->id));
        record_scratchpad_run(state, pad->id, {n, n, 1, RunStatus::done, std::nullopt}, "c" + std::to_string(n));
    }
    auto history = read_scratchpad_runs(state, pad->id);
    ASSERT_EQ(history->size(), 3u);
    EXPECT_EQ(history->front().code, "c3");
    auto moved = rename_site_scratchpads(state, "blog", "news");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].site, "news");
    EXPECT_EQ(close_site_scratchpads(state, "news"), std::vector<std::string>{pad->id});
}

TEST(LiveRuns, FinishedRunsAreEvictedEarliestFirstAndLateBatchesDropped) {
    ScratchpadsState state;
    for (int i = 0; i < 20; ++i) {
        const auto id = "s-" + std::to_string(i + 1);
        start_live_run(state, id, 1, nullptr);
        state.live[id].started_ms = static_cast<std::uint64_t>(i);
        finish_live_run(state, id, 1, RunStatus::done, 1);
    }
    start_live_run(state, "s-21", 1, nullptr);
    EXPECT_EQ(state.live.size(), 20u);
    EXPECT_FALSE(state.live.contains("s-1"));
    start_live_run(state, "s-2", 2, nullptr);
    EXPECT_EQ(state.live.size(), 19u);
    EXPECT_FALSE(append_live_events(state, "s-2", 1, {ev::Note{"late"}}));
    auto batch = append_live_events(state, "s-2", 2, {ev::Note{"now"}});
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->seq, 1u);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    start_live_run(state, "s-30", 1, stop);
    drop_live_run(state, "s-30");
    EXPECT_TRUE(stop->load());
}

TEST(RunEventKeeping, MergesOutputNumbersDumpsAndStopsAtTheBounds) {
    RunEventLog log;
    api::Dump mongo;
    mongo.id = 9;
    mongo.explainable = true;
    api::QueryInfo find;
    find.sql = "find";
    find.driver = "mongodb";
    mongo.query = find;
    api::Dump plain;
    plain.explainable = true;
    auto accepted = collect_run_output(log, {ev::Output{ev::OutputStream::stdout_, "a"}, ev::Output{ev::OutputStream::stdout_, "b"},
                                             ev::Output{ev::OutputStream::stderr_, "c"}, mongo, plain});
    EXPECT_EQ(accepted.size(), 5u);
    ASSERT_EQ(log.events.size(), 4u);
    EXPECT_EQ(std::get<ev::Output>(log.events[0]).text, "ab");
    const auto& first = std::get<api::Dump>(log.events[2]);
    EXPECT_EQ(first.id, 1u);
    EXPECT_FALSE(first.explainable);
    EXPECT_EQ(first.explain_note, "Explain isn't for MongoDB");
    EXPECT_EQ(std::get<api::Dump>(log.events[3]).id, 2u);
    EXPECT_FALSE(std::get<api::Dump>(log.events[3]).explainable);

    const std::string big(run_keep_bytes, 'x');
    ev::Result result;
    result.text = big;
    auto cut = collect_run_output(log, {result, ev::Timing{}, ev::Note{"later"}});
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(std::get<ev::Note>(cut[0]).text,
              "The rest of this run's output was left out: a run keeps up to 2 MB and 2000 items.");
    EXPECT_TRUE(std::holds_alternative<ev::Timing>(cut[1]));
    EXPECT_TRUE(collect_run_output(log, {ev::Output{ev::OutputStream::stdout_, "more"}}).empty());
    // Even the kinds kept past the bounds stop somewhere.
    std::vector<RunEvent> many(run_keep_always + 50, ev::Boot{});
    EXPECT_EQ(collect_run_output(log, many).size(), run_keep_always - 1);
}

TEST(RunEventLines, EventsParseOrAreDropped) {
    const struct {
        std::string line;
        bool parses;
    } cases[] = {
        {R"({"type":"context","driver":"php","version":"PHP 8.2"})", true},
        {R"({"type":"dump","kind":"query","values":["select 1"],"extra":[1,{"a":2}]})", true},
        {R"({"type":"error","class":"E","message":"m","file":"Scratchpad","line":1,"codeLine":null,"trace":[]})", true},
        {"{}", false},
        {R"({"type":"later"})", false},
        {"not json", false},
        // Any Unicode space around the object, not only the blanks JSON allows.
        {"\u3000{\"type\":\"note\",\"text\":\"a\"}\u00a0", true},
        {"\u2028{\"type\":\"boot\"} \t", true},
        {"\u3000", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_run_event_line(c.line).has_value(), c.parses) << c.line;
    // What Explain runs later is the bindings' text exactly as the runner wrote it.
    auto query = parse_run_event_line(
        R"({"type":"dump","kind":"query","query":{"sql":"select ?","bindings":[1, 2.50],"driver":"mysql","database":"d"}})");
    ASSERT_TRUE(query);
    const auto& dumped = std::get<api::Dump>(*query);
    ASSERT_TRUE(dumped.query && dumped.query->bindings);
    EXPECT_EQ(dumped.query->bindings->text, "[1, 2.50]");
}

TEST(RunEventLines, ReadsWholeLinesOnlyAndDropsOverlongOnes) {
    TempFolder temp;
    EventFileReader reader;
    reader.path = temp.path() / "events.ndjson";
    EXPECT_TRUE(read_new_event_lines(reader).lines.empty());
    std::ofstream out(reader.path, std::ios::binary);
    out << "one\ntw" << std::flush;
    EXPECT_EQ(read_new_event_lines(reader).lines, std::vector<std::string>{"one"});
    out << "o\r\n" << std::string(40, 'x') << std::flush;
    auto second = read_new_event_lines(reader, 1024, 16);
    EXPECT_EQ(second.lines, std::vector<std::string>{"two"});
    EXPECT_EQ(second.dropped, 1u);
    out << std::string(40, 'y') << "\nthree\n" << std::flush;
    auto last = read_new_event_lines(reader, 1024, 16);
    EXPECT_EQ(last.lines, std::vector<std::string>{"three"});
    EXPECT_EQ(last.dropped, 0u);
}

TEST(RunOutputText, HoldsBackSplitCharactersAndCarriageReturns) {
    std::string pending = "a\r";
    EXPECT_EQ(take_output_text(pending, false), "a");
    pending += "\nb\xE2\x82";
    EXPECT_EQ(take_output_text(pending, false), "\nb");
    pending += "\xAC";
    EXPECT_EQ(take_output_text(pending, false), "\xE2\x82\xAC");
    pending = "\xE2\x82";
    EXPECT_EQ(take_output_text(pending, true), "\xEF\xBF\xBD");
}

} // namespace
} // namespace wyvel::scratchpads
