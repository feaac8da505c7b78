// Scratchpads and snippet runs through the real daemon: a PHP site's scratchpad made, run and
// replayed with its live events, the run refusals and time limit, Node and Go snippets, a booted
// Laravel app with its query explained, Django, Flask and Ruby runs, the monitor's variables a run
// carries, and nothing of a run left behind in the data folder.
#include "core/platform/program_path.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/site_monitor.hpp"
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// Takes a full path and doesn't search PATH.
bool has(const char* program) { return fs::exists(program); }

// dump() puts the path in double quotes and escapes it, which also makes a valid TOML string. The
// PHP line is the one whose binary the PHP tests look for before they start.
std::string sites_config(const fs::path& sites) {
    return "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() + "]\n";
}

// Parses with exceptions turned off: a body that isn't JSON gives a discarded value, which
// error_of can then tell from an object.
json body_of(const Answer& answer) { return json::parse(answer.body, nullptr, false); }

// Falls back to the raw body when there is no "error" member, so a failed comparison prints what
// the daemon really sent.
std::string error_of(const Answer& answer) {
    const auto body = body_of(answer);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : answer.body;
}

// A body too long for curl's command line goes through a file.
Answer post_file(const TestDaemon& d, const std::string& path, const std::string& body) {
    TempFolder folder;
    const auto file = folder.path() / "body.json";
    testing::write_file(file, body);
    // --data-binary sends the file's bytes unchanged, and -w adds a newline and the status code
    // after the body. Output of {"a":1}, a newline and 400 is thus split into status 400 and body
    // {"a":1}.
    const auto run = d.curl({"-s", "-o", "-", "-w", "\n%{http_code}", "-X", "POST", "-H", "content-type: application/json",
                             "--data-binary", "@" + file.string(), "http://wyveld" + path});
    // The search goes from the end, because the body may hold newlines of its own and the last one
    // is the one curl added. Without any newline an empty Answer is returned.
    const auto cut = run.out.rfind('\n');
    if (cut == std::string::npos) return {};
    return {std::atoi(run.out.c_str() + cut + 1), run.out.substr(0, cut)};
}

bool no_run_folders(const fs::path& home) {
    // Passing an error code makes a missing scratch folder count as having no run folders, where
    // the plain form would throw.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home / "scratch", ec))
        if (entry.path().filename().string().starts_with("run-")) return false;
    return true;
}

// Copies the events of one type in the order they came and gives an empty array when there are
// none, so callers check size() before they index. The answer must have an events member, since a
// const json can't add one on lookup.
json events_of(const json& answer, const std::string& type) {
    json out = json::array();
    for (const auto& event : answer["events"])
        if (event["type"] == type) out.push_back(event);
    return out;
}

TEST(Scratchpads, APhpScratchpadIsMadeRunAndReplayed) {
    if (!has("/usr/bin/php8.2")) GTEST_SKIP() << "php8.2-cli is missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    testing::write_file(sites / "blog" / "index.php", "<?php echo 'blog';");
    // The data folder is made outside the block below, because two daemons use it one after the
    // other: what the second one shows is what the first one saved.
    TempFolder home;
    std::string id;
    {
        // This daemon lives only to the end of its block. It must be gone before the second one
        // starts on the same folder.
        TestDaemon d({.home = home.path(), .config = sites_config(sites)});
        ASSERT_TRUE(d.healthy());
        const auto made = d.call("POST", "/v1/sites/blog/scratchpads");
        ASSERT_EQ(made.status, 200) << made.body;
        const auto pad = body_of(made);
        id = pad["id"];
        EXPECT_EQ(id, "s-1");
        EXPECT_EQ(pad["title"], "Scratchpad");
        EXPECT_EQ(pad["code"], "// The last line's value is shown.\n\nPHP_VERSION\n");
        EXPECT_EQ(pad["running"], false);
        // "last" describes the latest run, so a scratchpad that has never run doesn't have it.
        EXPECT_FALSE(pad.contains("last"));

        const auto driver = body_of(d.call("GET", "/v1/sites/blog/scratchpad-driver"));
        EXPECT_EQ(driver["driver"], "php");
        EXPECT_EQ(driver["name"], "PHP");
        EXPECT_EQ(driver["language"], "php");
        EXPECT_EQ(driver["runtime"], "PHP 8.2");
        EXPECT_EQ(driver["boots"], false);

        // 256 KB is 256 x 1024 = 262,144, so 262,145 letters are one past the limit. Such a body
        // is why post_file exists.
        const auto too_long = post_file(d, "/v1/sites/blog/scratchpads", json{{"code", std::string(262145, 'a')}}.dump());
        EXPECT_EQ(too_long.status, 400);
        EXPECT_EQ(error_of(too_long),
                  "Keep a scratchpad under 256 KB. Move longer code into a file in the project and call it from here.");
        EXPECT_EQ(d.call("POST", "/v1/sites/nosuch/scratchpads").status, 404);

        // Greeted, so subscribed: nothing the run sends from here on is missed.
        auto events = d.follow_events(60s);
        const auto started = d.call("POST", "/v1/scratchpads/s-1/run");
        ASSERT_EQ(started.status, 200) << started.body;
        EXPECT_EQ(body_of(started)["running"], true);
        EXPECT_EQ(body_of(started)["last"]["status"], "running");
        // Reading the live stream up to the done status also means the run has ended, so the
        // replay below is complete.
        ASSERT_TRUE(events->wait_for_output("\"status\":\"done\"", 60s)) << events->out();
        const auto stream = events->out();
        const auto run_event = stream.find("scratchpadRun");
        ASSERT_NE(run_event, std::string::npos) << stream;
        // Both positions are first occurrences: the run must have been announced before any done
        // status went out.
        EXPECT_LT(run_event, stream.find("\"status\":\"done\"")) << stream;

        const auto replay = body_of(d.call("GET", "/v1/scratchpads/s-1/run"));
        EXPECT_EQ(replay["status"], "done") << replay.dump();
        EXPECT_EQ(replay["run"], 1);
        const auto context = events_of(replay, "context");
        ASSERT_EQ(context.size(), 1u) << replay.dump();
        EXPECT_EQ(context[0]["driver"], "php");
        ASSERT_EQ(events_of(replay, "result").size(), 1u) << replay.dump();
        const auto result = events_of(replay, "result")[0];
        EXPECT_NE(result["text"].get<std::string>().find("8.2"), std::string::npos);
        // A text has no table: the member is left out, while an absent class is written as null.
        EXPECT_FALSE(result.contains("table")) << result.dump();
        EXPECT_TRUE(result.contains("class") && result["class"].is_null()) << result.dump();
        EXPECT_EQ(events_of(replay, "timing").size(), 1u) << replay.dump();

        // A second run while the first still goes is refused; the code it brought is saved.
        const auto slow = d.call("POST", "/v1/scratchpads/s-1/run", json{{"code", "usleep(3000000);\n42"}}.dump());
        ASSERT_EQ(slow.status, 200) << slow.body;
        const auto again = d.call("POST", "/v1/scratchpads/s-1/run");
        EXPECT_EQ(again.status, 409);
        EXPECT_EQ(error_of(again), "This scratchpad is already running. Stop it first, or wait for it to finish.");
        // The status may turn to stopped after the answer, so it is polled. The history checked
        // next has to hold the ended run.
        EXPECT_EQ(d.call("POST", "/v1/scratchpads/s-1/stop").body, R"({"ok":true})");
        eventually([&] { return body_of(d.call("GET", "/v1/scratchpads/s-1/run"))["status"] == "stopped"; }, 20s);
        const auto history = body_of(d.call("GET", "/v1/scratchpads/s-1/history"));
        // Three run requests follow each other but two entries exist, as the refused one leaves
        // none. The newest comes first: index 0 is the stopped run, index 1 the first one.
        ASSERT_EQ(history.size(), 2u) << history.dump();
        EXPECT_EQ(history[0]["status"], "stopped");
        EXPECT_EQ(history[1]["status"], "done");
        EXPECT_EQ(history[0]["code"], "usleep(3000000);\n42");
        // An entry's members come sorted by name, as every answer built as a JSON value.
        const auto in_order = nlohmann::ordered_json::parse(d.call("GET", "/v1/scratchpads/s-1/history").body);
        // The answer was read as ordered_json, which keeps the order received. Plain json sorts
        // names itself and would make this check pass for any order.
        std::vector<std::string> names;
        for (const auto& [key, value] : in_order[1].items()) names.push_back(key);
        EXPECT_EQ(names, (std::vector<std::string>{"code", "durationMs", "run", "startedMs", "status"}));
        EXPECT_EQ(d.call("GET", "/v1/scratchpads/s-9/history").status, 404);
        // The code ran no query, so there is no dump 1 to explain.
        EXPECT_EQ(error_of(d.call("POST", "/v1/scratchpads/s-1/dumps/1/explain")),
                  "Quenlo didn't keep what Explain needs for this query. Run the scratchpad again, then explain the new one.");
        EXPECT_TRUE(no_run_folders(d.home()));
    }
    // A folder left by a daemon that died mid-run goes at the next start.
    fs::create_directories(home.path() / "scratch" / "run-1-0");
    TestDaemon d({.home = home.path(), .config = sites_config(sites)});
    ASSERT_TRUE(d.healthy());
    // Checked as soon as the daemon is healthy, so the sweep must be over by the time it starts
    // answering.
    EXPECT_TRUE(no_run_folders(d.home()));
    const auto list = body_of(d.call("GET", "/v1/scratchpads?site=blog"));
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["running"], false);
    // The run's number and how it ended survive the restart, while its events don't: the replay
    // asked for below is null.
    EXPECT_EQ(list[0]["last"]["run"], 2);
    EXPECT_EQ(list[0]["last"]["status"], "stopped");
    EXPECT_EQ(d.call("GET", "/v1/scratchpads/s-1/run").body, "null");
    EXPECT_EQ(d.call("DELETE", "/v1/scratchpads/s-1").body, R"({"ok":true})");
    EXPECT_EQ(body_of(d.call("GET", "/v1/scratchpads")).size(), 0u);
}

TEST(Scratchpads, CodeRunsOnceInASiteWithinItsLimits) {
    if (!has("/usr/bin/php8.2")) GTEST_SKIP() << "php8.2-cli is missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    testing::write_file(sites / "blog" / "index.php", "<?php echo 'blog';");
    testing::write_file(sites / "app" / "package.json", R"({"name":"app","type":"module"})");
    // A bare module without any Go file is enough for the snippet near the end of the test.
    testing::write_file(sites / "gomod" / "go.mod", "module example.com/gomod\n\ngo 1.19\n");
    TestDaemon d({.config = sites_config(sites)});
    ASSERT_TRUE(d.healthy());
    // A snippet that fails, times out or can't start is still answered with 200. How it went is
    // told by "status" in the body, so the helper can expect 200 for every case below.
    auto run = [&](const std::string& site, const json& body) {
        const auto answer = d.call("POST", "/v1/sites/" + site + "/run", body.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
        return body_of(answer);
    };

    // The code of a run reaches the monitor as the site's processes do: the collector's address,
    // its token and the site, for PHP's runner and a Node program alike.
    const auto token = monitor_token(d);
    ASSERT_FALSE(token.empty());
    // Address, token and site are joined with bars, as both snippets join them. The site's name is
    // added in the loop, so for blog the expected text ends in "|blog".
    const auto monitor = "http://127.0.0.1:" + std::to_string(d.dumps_port()) + "|" + token + "|";
    std::vector<std::pair<std::string, std::string>> reads{
        {"blog", R"(getenv("WYVEL_MONITOR_URL") . "|" . getenv("WYVEL_MONITOR_TOKEN") . "|" . getenv("WYVEL_SITE"))"}};
    if (has("/usr/bin/node"))
        reads.emplace_back("app", "[process.env.WYVEL_MONITOR_URL, process.env.WYVEL_MONITOR_TOKEN, process.env.WYVEL_SITE].join('|')");
    for (const auto& [site, code] : reads) {
        const auto results = events_of(run(site, {{"code", code}}), "result");
        ASSERT_EQ(results.size(), 1u) << site;
        // The event's "json" is a string that holds JSON text. The expected value is therefore
        // dumped too, quotes included.
        EXPECT_EQ(results[0]["json"], json(monitor + site).dump()) << site;
    }

    const auto looped = run("blog", {{"code", "while(true){}"}, {"timeout", 1}});
    EXPECT_EQ(looped["status"], "timedOut") << looped.dump();
    EXPECT_EQ(looped["events"].back(), json({{"type", "note"}, {"text", "Stopped after 1 seconds, the time limit for a run."}}));
    // The answer as a whole names the driver for display, PHP, whereas the context event carries
    // the identifier php.
    EXPECT_EQ(looped["driver"], "PHP");
    // A limit past the longest a run may take is held to that; the answer is the run's own events.
    const auto held = run("blog", {{"code", "6 * 7"}, {"timeout", 9999}});
    EXPECT_EQ(held["status"], "done") << held.dump();
    EXPECT_EQ(held["events"].front()["type"], "context") << held.dump();
    // The lower limit is applied without a word: a run that ends in time carries no note about it.
    EXPECT_TRUE(events_of(held, "note").empty()) << held.dump();

    const auto exited = run("blog", {{"code", "exit(3);"}});
    EXPECT_EQ(exited["status"], "failed") << exited.dump();
    const auto exit_errors = events_of(exited, "error");
    ASSERT_EQ(exit_errors.size(), 1u) << exited.dump();
    // exit(3) raises no PHP error, so the event is made from the exit status alone. That is why it
    // has no codeLine, while its trace is still an array.
    EXPECT_EQ(exit_errors[0]["message"], "The run ended with status 3.");
    EXPECT_FALSE(exit_errors[0].contains("codeLine")) << exited.dump();
    EXPECT_TRUE(exit_errors[0]["trace"].is_array()) << exited.dump();

    const auto divided = run("blog", {{"code", "1/0"}});
    EXPECT_EQ(divided["status"], "failed");
    const auto errors = events_of(divided, "error");
    ASSERT_EQ(errors.size(), 1u) << divided.dump();
    EXPECT_EQ(errors[0]["class"], "DivisionByZeroError");
    // The snippet goes by the name Scratchpad in errors, in place of the path of whatever file it
    // ran from.
    EXPECT_EQ(errors[0]["file"], "Scratchpad");
    EXPECT_EQ(errors[0]["line"], 1);

    // An assignment is an expression, with or without its semicolon: it gives the value.
    for (const std::string code : {"$a = 2;\n$b = $a * 21", "$a = 2;\n$b = $a * 21;", "$b = 40;\n$b += 2"}) {
        const auto assigned = run("blog", {{"code", code}});
        EXPECT_EQ(assigned["status"], "done") << code << assigned.dump();
        const auto results = events_of(assigned, "result");
        ASSERT_EQ(results.size(), 1u) << code << assigned.dump();
        EXPECT_EQ(results[0]["text"], "42") << code << assigned.dump();
    }
    // The first line is valid and the second isn't. codeLine must be 2, counted in the snippet as
    // written, and even a run that never got past parsing ends with a timing event.
    const auto unparsed = run("blog", {{"code", "$a = 1;\n$b = ;"}});
    EXPECT_EQ(unparsed["status"], "failed") << unparsed.dump();
    const auto parse_errors = events_of(unparsed, "error");
    ASSERT_EQ(parse_errors.size(), 1u) << unparsed.dump();
    EXPECT_EQ(parse_errors[0]["class"], "Fatal error") << unparsed.dump();
    EXPECT_EQ(parse_errors[0]["file"], "Scratchpad");
    EXPECT_EQ(parse_errors[0]["codeLine"], 2) << unparsed.dump();
    EXPECT_EQ(unparsed["events"].back()["type"], "timing") << unparsed.dump();

    // A list of records big enough that its text and JSON together pass a megabyte is still shown,
    // as a table cut to 500 rows and 40 columns.
    const auto listed = run("blog", {{"code", "$rows = [];\nfor ($i = 0; $i < 600; $i++) { $row = ['id' => $i];"
                                              " for ($k = 0; $k < 50; $k++) { $row['k' . $k] = $k; } $rows[] = $row; }\n$rows"}});
    EXPECT_EQ(listed["status"], "done");
    EXPECT_TRUE(events_of(listed, "note").empty()) << listed.dump().substr(0, 2000);
    const auto tables = events_of(listed, "result");
    ASSERT_EQ(tables.size(), 1u) << listed.dump().substr(0, 2000);
    // The label gives the full count although the table is cut. Each record has id and k0 to k49,
    // 51 columns, of which 40 stay, and of the 600 rows 500 stay.
    EXPECT_EQ(tables[0]["label"], "Array of 600");
    EXPECT_EQ(tables[0]["table"]["rows"].size(), 500u);
    EXPECT_EQ(tables[0]["table"]["columns"].size(), 40u);
    // Guards the example itself: if the text and JSON came to less than 1,048,576 bytes, the case
    // would no longer test a big result.
    EXPECT_GT(tables[0]["text"].get<std::string>().size() + tables[0]["json"].get<std::string>().size(), 1024u * 1024);

    // What a run keeps is bounded; the kinds always kept still come after the note.
    const auto loud = run("blog", {{"code", "echo str_repeat('x', 3 * 1024 * 1024);\n1"}});
    EXPECT_EQ(loud["status"], "done");
    const auto notes = events_of(loud, "note");
    ASSERT_EQ(notes.size(), 1u) << loud.dump().substr(0, 2000);
    EXPECT_EQ(notes[0]["text"], "The rest of this run's output was left out: a run keeps up to 2 MB and 2000 items.");
    EXPECT_EQ(loud["events"].back()["type"], "timing");
    // The 65,536 bytes on top of 2 MB leave room for the events that are always kept and for the
    // JSON around them.
    EXPECT_LT(loud.dump().size(), 2u * 1024 * 1024 + 65536);
    // An events line far past what a pass reads is dropped, and the events after it still arrive.
    const auto flooded = run("blog", {{"code", "$h = fopen(getenv('WYVEL_SCRATCH_EVENTS'), 'a');\n"
                                               "for ($i = 0; $i < 40; $i++) fwrite($h, str_repeat('x', 1 << 20));\n"
                                               "fwrite($h, \"\\n\" . json_encode(['type' => 'note', 'text' => 'after']) . \"\\n\");\n"
                                               "fclose($h);\n6 * 7"}});
    EXPECT_EQ(flooded["status"], "done") << flooded.dump();
    // The 40 writes of 1 MB each hold no newline, so they form one line of 40 MB, far over 8 MB.
    // The newline before the JSON ends that line, which is what lets the "after" note be read as a
    // line of its own. A set is used because the order of the two notes doesn't matter.
    std::set<std::string> flood_notes;
    for (const auto& note : events_of(flooded, "note")) flood_notes.insert(note["text"].get<std::string>());
    EXPECT_EQ(flood_notes, (std::set<std::string>{"1 event line was left out: a line may hold up to 8 MB.", "after"}))
        << flooded.dump();
    ASSERT_EQ(events_of(flooded, "result").size(), 1u) << flooded.dump();
    EXPECT_EQ(events_of(flooded, "result")[0]["text"], "42");
    EXPECT_EQ(events_of(flooded, "timing").size(), 1u) << flooded.dump();

    // A background process of the run ends with it. Its duration is this test's own, so another
    // program's sleep isn't taken for it.
    const auto sleep_for = "300." + std::to_string(::getpid());
    const auto background = run("blog", {{"code", "exec('sleep " + sleep_for + " > /dev/null 2>&1 &'); 1"}});
    EXPECT_EQ(background["status"], "done") << background.dump();
    // A killed process may take a moment to be gone.
    EXPECT_TRUE(eventually([&] { return run_child({{"/usr/bin/pgrep", "-f", "^sleep " + sleep_for + "$"}, {}}, 10s).status != 0; }, 10s));
    // So does one that left for a session of its own, which no group or session kill reaches.
    const auto own_session = work.path() / "own-session.pid";
    // The dollar signs stay escaped through PHP's single quotes and the outer shell, so the inner
    // sh expands them and writes its own pid. exec keeps that pid for the sleep. The pause of 0.3
    // seconds gives it time to move to its new session before the run ends.
    const auto left = run("blog", {{"code", "exec('setsid sh -c \"echo \\$\\$ > " + own_session.string() +
                                                "; exec sleep 301\" > /dev/null 2>&1 &'); usleep(300000); 1"}});
    EXPECT_EQ(left["status"], "done") << left.dump();
    // The shell creates the file before it writes to it, so existing isn't enough: stoi throws on
    // an empty text.
    ASSERT_TRUE(eventually([&] { return fs::exists(own_session) && fs::file_size(own_session) > 0; }, 10s));
    const int setsid_child = std::stoi(testing::read_file(own_session));
    EXPECT_TRUE(eventually([&] { return ::kill(setsid_child, 0) != 0; }, 10s)) << "the setsid child outlived its run";

    // PHP's settings folder that can't be written stops the run before PHP starts, saying why.
    const auto settings = d.home() / "generated" / "php" / "8.2";
    // The folder is moved away and a plain file takes its name, so the settings folder can't be
    // created there whatever rights the daemon has.
    fs::rename(settings, work.path() / "settings");
    testing::write_file(settings, "in the way");
    const auto unwritable = run("blog", {{"code", "1"}});
    EXPECT_EQ(unwritable["status"], "failed");
    const auto start_errors = events_of(unwritable, "error");
    ASSERT_EQ(start_errors.size(), 1u) << unwritable.dump();
    // This class marks runs whose program never started, as opposed to errors raised by the
    // snippet.
    EXPECT_EQ(start_errors[0]["class"], "Couldn't start");
    EXPECT_TRUE(start_errors[0]["message"].get<std::string>().starts_with("Couldn't write PHP's settings: " + settings.string()))
        << unwritable.dump();
    // The file has to go first, since a folder can't be renamed onto a plain file.
    fs::remove(settings);
    fs::rename(work.path() / "settings", settings);

    const auto too_long = post_file(d, "/v1/sites/blog/run", json{{"code", std::string(262145, 'a')}}.dump());
    EXPECT_EQ(too_long.status, 400);
    EXPECT_EQ(d.call("POST", "/v1/sites/nosuch/run", json{{"code", "1"}}.dump()).status, 404);

    if (has("/usr/bin/node")) {
        // No semicolon ends the first line, so the snippet relies on JavaScript's own line rules,
        // and the last expression gives the result, 2.
        const auto node = run("app", {{"code", "const a=[1,2]\na.length"}});
        EXPECT_EQ(node["status"], "done") << node.dump();
        ASSERT_EQ(events_of(node, "result").size(), 1u) << node.dump();
        EXPECT_EQ(events_of(node, "result")[0]["text"], "2");
        // A big integer keeps every digit in the JSON form, where a float would round it.
        const auto big = events_of(run("app", {{"code", "[2n ** 70n, -3n, '7n']"}}), "result");
        ASSERT_EQ(big.size(), 1u);
        // 2 to the 70th is 1180591620717411303424, past the 2 to the 53rd up to which a double
        // holds every integer. The string "7n" keeps its quotes and its n, so only real big
        // integers lose the suffix.
        EXPECT_EQ(big[0]["json"], "[\n  1180591620717411303424,\n  -3,\n  \"7n\"\n]");
        // The JSON form's limit counts characters: one beyond the BMP counts once, not as its two
        // UTF-16 units, so some 872,000 characters (1,072,000 units) keep their JSON.
        const auto wide = events_of(run("app", {{"code", "Array.from({length: 2000}, () => '\\u{1F600}'.repeat(100) + 'a'.repeat(330))"}}),
                               "result");
        ASSERT_EQ(wide.size(), 1u);
        // Each of the 2000 strings has 100 emoji and 330 letters, plus some 6 characters for
        // indent, quotes, comma and newline: 2000 x 436 = 872,000. In UTF-16 an emoji takes two
        // units, which gives 2000 x 536 = 1,072,000.
        EXPECT_TRUE(wide[0].contains("json")) << wide[0].value("label", "");
        // A syntax error stops Node before the runner: its line still points into the snippet.
        const auto broken = run("app", {{"code", "const x = 1\n\nconst y = (x + ;\n"}});
        EXPECT_EQ(broken["status"], "failed") << broken.dump();
        const auto node_errors = events_of(broken, "error");
        ASSERT_EQ(node_errors.size(), 1u) << broken.dump();
        EXPECT_EQ(node_errors[0]["class"], "SyntaxError");
        EXPECT_EQ(node_errors[0]["file"], "Scratchpad");
        // The empty second line counts, so the error on the third line must be given as 3.
        EXPECT_EQ(node_errors[0]["line"], 3);
    } else {
        std::cout << "node is missing: the Node snippet is skipped\n";
    }
    if (has("/usr/bin/go")) {
        const auto go = run("gomod", {{"code", "fmt.Println(1)\nfmt.Println(y)"}, {"timeout", 300}});
        EXPECT_EQ(go["status"], "failed") << go.dump();
        const auto go_errors = events_of(go, "error");
        ASSERT_EQ(go_errors.size(), 1u) << go.dump();
        EXPECT_EQ(go_errors[0]["class"], "Compile error");
        EXPECT_EQ(go_errors[0]["line"], 2);
        EXPECT_EQ(go_errors[0]["file"], "Scratchpad");
    } else {
        std::cout << "go is missing: the Go snippet is skipped\n";
    }
    // Covers every run above at once, including those that timed out, failed to parse or never
    // started.
    EXPECT_TRUE(no_run_folders(d.home()));
}

// A caller that goes away before the answer takes its run with it: the process doesn't live on to
// the time limit, and nothing of the run stays in the data folder.
TEST(Scratchpads, ASnippetEndsWhenItsCallerGoesAway) {
    if (!has("/usr/bin/php8.2")) GTEST_SKIP() << "php8.2-cli is missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    testing::write_file(sites / "blog" / "index.php", "<?php echo 'blog';");
    const auto pid_file = work.path() / "run.pid";
    TestDaemon d({.config = sites_config(sites)});
    ASSERT_TRUE(d.healthy());
    // The code would sleep 300 seconds and the limit is 600, so neither can explain a process that
    // is gone within the 20 seconds allowed below. dump() turns the path into a quoted string that
    // PHP reads too.
    const auto body = json{{"code", "file_put_contents(" + json(pid_file.string()).dump() + ", getmypid());\nsleep(300);"},
                           {"timeout", 600}}
                          .dump();
    // curl is started as a child of the test because it has to be killed in the middle of its
    // request. A plain call() would only return with the answer.
    Child caller({d.as_daemon_user({"/usr/bin/curl", "-s", "--unix-socket", api_socket(d.home()).string(), "-X", "POST", "-H",
                                     "content-type: application/json", "--data-binary", body,
                                     "http://wyveld/v1/sites/blog/run"}),
                  {}});
    // A pid in the file proves that the snippet is running. Killing the caller earlier could end
    // the request before there was a process to lose.
    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }, 30s));
    // curl gets no chance to say goodbye: the system closes its connection, and that is all the
    // daemon has to notice.
    caller.signal(SIGKILL);
    const int pid = std::stoi(testing::read_file(pid_file));
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }, 20s)) << "the run outlived its caller";
    EXPECT_TRUE(eventually([&] { return no_run_folders(d.home()); }, 20s));
}

// A static site's environment carries no PHP settings, so its PHP runs bring their own.
TEST(Scratchpads, APhpRunInASiteThatPhpDoesntServeGetsPhpsSettings) {
    if (!has("/usr/bin/php8.2")) GTEST_SKIP() << "php8.2-cli is missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // index.html makes this a static site, while composer.json beside it makes its snippets run
    // with PHP.
    testing::write_file(sites / "docs" / "index.html", "docs");
    testing::write_file(sites / "docs" / "composer.json", "{}");
    TestDaemon d({.config = sites_config(sites)});
    ASSERT_TRUE(d.healthy());
    const auto ran = d.call("POST", "/v1/sites/docs/run",
                            json{{"code", R"(getenv("PHPRC") . "|" . (getenv("PHP_INI_SCAN_DIR") ? "set" : "none"))"}}.dump());
    ASSERT_EQ(ran.status, 200) << ran.body;
    EXPECT_EQ(events_of(body_of(ran), "context")[0]["driver"], "php") << ran.body;
    const auto results = events_of(body_of(ran), "result");
    ASSERT_EQ(results.size(), 1u) << ran.body;
    // PHPRC must point to the folder generated for the default PHP line, 8.2. For the scan folder
    // only the fact that it is set is compared.
    EXPECT_EQ(results[0]["json"], json((d.home() / "generated" / "php" / "8.2").string() + "|set").dump()) << ran.body;
}

// `wyvel scratchpad` reads the daemon's run and its scratchpads as the records they are: what the
// run printed goes to its streams, and how it ended decides the exit status.
TEST(Scratchpads, TheCommandPrintsARunAndTheListFromTheDaemon) {
    if (!has("/usr/bin/php8.2")) GTEST_SKIP() << "php8.2-cli is missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    testing::write_file(sites / "blog" / "index.php", "<?php echo 'blog';");
    TestDaemon d({.config = sites_config(sites)});
    ASSERT_TRUE(d.healthy());
    // WYVEL_HOME leads the command to this test's daemon. It runs in the work folder, which is why
    // the bare name Sites means a folder further down.
    auto wyvel = [&](std::vector<std::string> args) {
        args.insert(args.begin(), WYVEL_PATH);
        return run_child({std::move(args), {{"WYVEL_HOME", d.home().string()}}, work.path()}, 60s);
    };

    // The echoed text and the value of the last expression both go to standard output, in that
    // order. The raw string leaves the \n for PHP to interpret.
    const auto printed = wyvel({"scratchpad", "run", "--site", "blog", "--code", R"(echo "hi\n"; 6 * 7)"});
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, "hi\n42\n");
    const auto failed = wyvel({"scratchpad", "run", "--site", "blog", "--code", "1/0"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    // The leading newline in the expected text means the error has a line to itself after whatever
    // else was written to standard error.
    EXPECT_TRUE(failed.err.ends_with("\nDivisionByZeroError on line 1: Division by zero\n")) << failed.err;
    // A folder named as the file is refused, not run as empty code.
    const auto folder = wyvel({"scratchpad", "run", "--site", "blog", "Sites"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err, "Couldn't read Sites: Is a directory\n");
    const auto json_run = wyvel({"scratchpad", "run", "--site", "blog", "--code", "6 * 7", "--json"});
    EXPECT_EQ(json_run.status, 0) << json_run.err;
    EXPECT_EQ(json::parse(json_run.out)["status"], "done") << json_run.out;
    // The printed run keeps the members in the order the daemon writes them, each event's too.
    const auto answered = d.call("POST", "/v1/sites/blog/run", R"({"code":"6 * 7","timeout":60})");
    ASSERT_EQ(answered.status, 200) << answered.body;
    // Collects names only, the run's first and then each event's. Values such as durations differ
    // between two runs of the same code, but the names and their order must not.
    auto member_order = [](const nlohmann::ordered_json& run) {
        std::vector<std::string> names;
        for (const auto& [name, value] : run.items()) names.push_back(name);
        for (const auto& event : run["events"])
            for (const auto& [name, value] : event.items()) names.push_back(name);
        return names;
    };
    EXPECT_EQ(member_order(nlohmann::ordered_json::parse(json_run.out)),
              member_order(nlohmann::ordered_json::parse(answered.body)))
        << json_run.out;

    // The runs made from the command line above left no scratchpad behind, so the list is still
    // empty.
    const auto empty = wyvel({"scratchpad", "list", "--site", "blog"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "blog.test has no scratchpads. Run code with: wyvel scratchpad run --code \"…\"\n");
    // The code starts with an empty line and an indented one. The list must show the first line
    // that has text, without its indent.
    const auto made = d.call("POST", "/v1/sites/blog/scratchpads", R"({"title":"Users","code":"\n  count([1]);"})");
    ASSERT_EQ(made.status, 200) << made.body;
    const auto listed = wyvel({"scratchpad", "list", "--site", "blog"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "s-1    Users                    count([1]);\n");
    const auto listed_json = wyvel({"scratchpad", "list", "--site", "blog", "--json"});
    EXPECT_EQ(listed_json.status, 0) << listed_json.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(listed_json.out),
              nlohmann::ordered_json::parse(d.call("GET", "/v1/scratchpads?site=blog").body))
        << listed_json.out;
}

// A WordPress whose wp-config.php defines the run's constants itself boots without a warning; one
// that doesn't gets them from the run.
TEST(Scratchpads, AWordPressRunDefinesOnlyTheConstantsItsConfigLeavesOut) {
    if (!has("/usr/bin/php8.2")) GTEST_SKIP() << "php8.2-cli is missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // Just enough of a WordPress for a run to boot: it loads the site's wp-config.php and supplies
    // a version and a $wpdb with a list of queries. Constants defined by the config come into
    // being during this require.
    const std::string load = "<?php\nrequire __DIR__ . '/wp-config.php';\n"
                             "function get_bloginfo($what) { return '6.5'; }\n$wpdb = new stdClass();\n$wpdb->queries = [];\n";
    for (const char* site : {"own", "bare"}) {
        testing::write_file(sites / site / "wp-load.php", load);
        testing::write_file(sites / site / "wp-includes" / "version.php", "<?php $wp_version = '6.5';");
    }
    // One define uses single quotes with inner spaces and the other double quotes without, so both
    // spellings have to be recognised. Both values are false, the opposite of what a run sets,
    // which tells the two sources apart.
    testing::write_file(sites / "own" / "wp-config.php",
                        "<?php\ndefine( 'SAVEQUERIES', false );\ndefine(\"DISABLE_WP_CRON\", false);\n");
    testing::write_file(sites / "bare" / "wp-config.php", "<?php\n");
    TestDaemon d({.config = sites_config(sites)});
    ASSERT_TRUE(d.healthy());
    for (const auto& [site, shown] : {std::pair{"own", "'off off'"}, std::pair{"bare", "'on on'"}}) {
        const auto answer = d.call("POST", std::string("/v1/sites/") + site + "/run",
                                   json{{"code", "(SAVEQUERIES ? 'on' : 'off') . ' ' . (DISABLE_WP_CRON ? 'on' : 'off')"}}.dump());
        ASSERT_EQ(answer.status, 200) << answer.body;
        const auto ran = body_of(answer);
        EXPECT_EQ(ran["status"], "done") << site << ran.dump();
        EXPECT_EQ(ran["driver"], "WordPress") << site << ran.dump();
        const auto results = events_of(ran, "result");
        ASSERT_EQ(results.size(), 1u) << site << ran.dump();
        EXPECT_EQ(results[0]["text"], shown) << site << ran.dump();
        // PHP warns that a constant is already defined when it is defined again. Searching the
        // whole answer finds that warning in whichever event it lands.
        EXPECT_EQ(ran.dump().find("already defined"), std::string::npos) << site << ran.dump();
    }
}

TEST(Scratchpads, ALaravelRunBootsTheAppAndItsQueryIsExplained) {
    if (!has("/usr/bin/php8.2") || !has("/usr/share/php/Illuminate/autoload.php") || !has("/usr/bin/sqlite3"))
        GTEST_SKIP() << "php8.2, php-laravel-framework or sqlite3 is missing";
    TempFolder work;
    const auto app = work.path() / "Sites" / "lara";
    // The app is copied because the test creates a database inside it, and the fixture in the
    // source tree must stay as it is. fs::copy needs the parent folder to exist.
    fs::create_directories(app.parent_path());
    fs::copy(fs::path(E2E_SOURCE_DIR) / "fixtures" / "laravel8", app, fs::copy_options::recursive);
    // Runs inside the copied app, since both paths in the command are relative to it. The database
    // has to be there before the daemon boots the app.
    auto made = run_child({{"/bin/sh", "-c", "sqlite3 database/database.sqlite < database/schema.sql"}, {}, app.string()}, 30s);
    ASSERT_EQ(made.status, 0) << made.err;
    TestDaemon d({.config = sites_config(app.parent_path())});
    ASSERT_TRUE(d.healthy());

    const auto driver = body_of(d.call("GET", "/v1/sites/lara/scratchpad-driver"));
    EXPECT_EQ(driver["driver"], "laravel");
    EXPECT_EQ(driver["boots"], true);
    // An unqualified model name reaches App\Models.
    const auto counted = body_of(d.call("POST", "/v1/sites/lara/run", json{{"code", "User::count()"}}.dump()));
    EXPECT_EQ(counted["status"], "done") << counted.dump();
    EXPECT_EQ(counted["driver"], "Laravel");
    ASSERT_EQ(events_of(counted, "result").size(), 1u) << counted.dump();
    EXPECT_EQ(events_of(counted, "result")[0]["text"], "6");
    EXPECT_EQ(events_of(counted, "result")[0]["label"], "int");
    EXPECT_TRUE(events_of(counted, "context")[0]["version"].get<std::string>().starts_with("Laravel ")) << counted.dump();

    const auto pad = body_of(d.call("POST", "/v1/sites/lara/scratchpads",
                                    json{{"code", "User::where('id', 1)->first()->name"}}.dump()));
    ASSERT_EQ(d.call("POST", "/v1/scratchpads/" + pad["id"].get<std::string>() + "/run").status, 200);
    json replay;
    // Starting a scratchpad's run doesn't wait for its end, unlike a site's run, so the replay is
    // polled until it is no longer running. The last value fetched stays in replay for the checks
    // below.
    ASSERT_TRUE(eventually(
        [&] {
            replay = body_of(d.call("GET", "/v1/scratchpads/" + pad["id"].get<std::string>() + "/run"));
            return replay.is_object() && replay["status"] != "running";
        },
        60s));
    EXPECT_EQ(replay["status"], "done") << replay.dump();
    const auto dumps = events_of(replay, "dump");
    ASSERT_FALSE(dumps.empty()) << replay.dump();
    EXPECT_EQ(dumps[0]["kind"], "query");
    // The dump's id is the number used in the explain route below.
    EXPECT_EQ(dumps[0]["id"], 1);
    EXPECT_EQ(dumps[0]["explainable"], true) << replay.dump();
    // What explaining needs stays with the daemon: a dump's JSON never carries the query's connection.
    EXPECT_FALSE(dumps[0].contains("query")) << dumps[0].dump();
    const auto explained = d.call("POST", "/v1/scratchpads/" + pad["id"].get<std::string>() + "/dumps/1/explain");
    ASSERT_EQ(explained.status, 200) << explained.body;
    // The database is named by its file alone, without the folder it lies in.
    EXPECT_EQ(body_of(explained)["database"], "database.sqlite");
    // A dump is addressed by number, so a word in its place is a bad request.
    const auto letters = d.call("POST", "/v1/scratchpads/" + pad["id"].get<std::string>() + "/dumps/one/explain");
    EXPECT_EQ(letters.status, 400);
}

// uv isn't packaged here: a stand-in in the daemon's bin folder drops uv's own arguments and runs
// the system Python on what follows "python".
void write_uv_stand_in(const fs::path& home) {
    const auto uv = home / "bin" / "uv";
    // The loop drops arguments up to "python" and the extra shift drops that word. "run
    // --no-project python runner.py" thus becomes "/usr/bin/python3 runner.py".
    testing::write_file(uv, "#!/bin/sh\nwhile [ \"$#\" -gt 0 ] && [ \"$1\" != python ]; do shift; done\nshift\n"
                            "exec /usr/bin/python3 \"$@\"\n");
    fs::permissions(uv, fs::perms::owner_all);
}

// A runtime stand-in that notes how a run started it (the daemon's own look-ups carry no run's
// variables), answers a version when asked, and otherwise reports itself as the run's context.
void write_runtime_stand_in(const fs::path& program, const fs::path& log, const std::string& name) {
    // Writes one argument per line, which logged_lines turns back into a list. Logging comes
    // before the --version answer, so a run that asked for the version would show it in the log.
    testing::write_file(program, "#!/bin/sh\n[ -n \"$WYVEL_SCRATCH_EVENTS\" ] && printf '%s\\n' \"$@\" >> '" + log.string() + "'\n"
                                 "[ \"$1\" = --version ] && { echo v20.0.0; exit 0; }\n"
                                 "printf '{\"type\":\"context\",\"driver\":\"" + name + "\"}\\n' >> \"$WYVEL_SCRATCH_EVENTS\"\n");
    fs::permissions(program, fs::perms::owner_all);
}

// Removes the log after reading, so each call returns what was started since the one before. Call
// it once after each run, or the arguments of two runs would mix.
std::vector<std::string> logged_lines(const fs::path& log) {
    std::vector<std::string> out;
    std::istringstream in(testing::read_file(log));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    fs::remove(log);
    return out;
}

// Each family starts from the runtime the site's own version names: uv is asked for the project
// the folder has, an installed Node line gives its major without being asked, and the Ruby line a
// folder asks for is found before any other ruby on the PATH.
TEST(Scratchpads, EachRunStartsFromTheSitesOwnRuntime) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // This folder has both a pyproject.toml and a requirements.txt, so it shows which of the two
    // decides. The next one has the requirements alone, and pinned adds a version of its own
    // through the settings.
    testing::write_file(sites / "both" / "pyproject.toml", "[project]\nname = \"both\"\n");
    testing::write_file(sites / "both" / "requirements.txt", "requests\n");
    testing::write_file(sites / "reqs" / "requirements.txt", "requests\n");
    testing::write_file(sites / "pinned" / "requirements.txt", "requests\n");
    testing::write_file(sites / "app22" / "package.json", "{}");
    testing::write_file(sites / "app20" / "package.json", "{}");
    testing::write_file(sites / "gems" / "Gemfile", "");
    testing::write_file(sites / "gems" / ".ruby-version", "3.4\n");
    TempFolder home;
    const auto log = work.path() / "started";
    write_runtime_stand_in(home.path() / "bin" / "uv", log, "uv");
    write_runtime_stand_in(home.path() / "runtimes" / "node" / "22" / "bin" / "node", log, "node 22");
    write_runtime_stand_in(home.path() / "runtimes" / "node" / "20" / "bin" / "node", log, "node 20");
    write_runtime_stand_in(home.path() / "runtimes" / "ruby" / "3.4" / "ruby" / "bin" / "ruby", log, "ruby 3.4");
    // python_version and the keys from sites_config are top-level settings, so they have to come
    // before the first [sites.…] table; in TOML a key after a table header belongs to that table.
    TestDaemon d({.home = home.path(),
                  .config = "python_version = \"3.12\"\n" + sites_config(sites) +
                            "[sites.pinned]\nruntime_version = \"3.11\"\n[sites.app22]\nnode_version = \"22\"\n"
                            "[sites.app20]\nnode_version = \"20\"\n"});
    ASSERT_TRUE(d.healthy());
    auto run = [&](const std::string& site) {
        const auto outcome = body_of(d.call("POST", "/v1/sites/" + site + "/run", json{{"code", "1"}}.dump()));
        const auto context = events_of(outcome, "context");
        // Returns the name that the started program reported. If there isn't exactly one context
        // event, the whole outcome comes back instead, so that the failed comparison shows it.
        return context.size() == 1 ? context[0]["driver"].get<std::string>() : outcome.dump();
    };
    const std::string runner = (home.path() / "generated" / "scratch" / "runner.py").string();
    EXPECT_EQ(run("both"), "uv");
    // With a pyproject.toml uv runs the folder as a project and needs no further arguments. The
    // default python_version of 3.12 isn't passed on.
    EXPECT_EQ(logged_lines(log), (std::vector<std::string>{"run", "python", runner}));
    EXPECT_EQ(run("reqs"), "uv");
    // Without a project uv is told so, and the requirements are named explicitly.
    EXPECT_EQ(logged_lines(log),
              (std::vector<std::string>{"run", "--no-project", "--with-requirements", "requirements.txt", "python", runner}));
    // The same as before, with the site's own 3.11 passed ahead of the other arguments.
    EXPECT_EQ(run("pinned"), "uv");
    EXPECT_EQ(logged_lines(log), (std::vector<std::string>{"run", "--python", "3.11", "--no-project", "--with-requirements",
                                                          "requirements.txt", "python", runner}));

    // No "--version" among what node was started with: the line's folder answered for it.
    EXPECT_EQ(run("app22"), "node 22");
    // The script would answer v20.0.0 if asked, for either line. Getting the arguments meant for
    // 22 here, and the shorter list for 20 below, shows that the major came from the folder.
    EXPECT_EQ(logged_lines(log),
              (std::vector<std::string>{"--disable-warning=ExperimentalWarning", "--input-type=module-typescript"}));
    EXPECT_EQ(run("app20"), "node 20");
    EXPECT_EQ(logged_lines(log), (std::vector<std::string>{"--input-type=module"}));

    // Looking up the driver may start the program too, but without a run's variables, so the log
    // read below holds the run's own arguments alone.
    EXPECT_EQ(body_of(d.call("GET", "/v1/sites/gems/scratchpad-driver"))["runtime"], "Ruby 3.4");
    EXPECT_EQ(run("gems"), "ruby 3.4");
    const std::string rb = (home.path() / "generated" / "scratch" / "runner.rb").string();
    EXPECT_EQ(logged_lines(log), (std::vector<std::string>{rb}));
}

// A snippet run that can't start: the message of its one error, empty when the run went otherwise.
std::string start_failure(const TestDaemon& d, const std::string& site) {
    const auto answer = d.call("POST", "/v1/sites/" + site + "/run", json{{"code", "1 + 1"}}.dump());
    const auto outcome = body_of(answer);
    const auto errors = events_of(outcome, "error");
    // All the conditions must hold: the request itself succeeds, the run failed, and its single
    // error is one of starting. Otherwise the raw answer is printed and callers compare against an
    // empty message.
    const bool failed = answer.status == 200 && outcome["status"] == "failed" && errors.size() == 1 &&
                        errors[0]["class"] == "Couldn't start";
    EXPECT_TRUE(failed) << answer.status << " " << answer.body;
    return failed ? errors[0]["message"].get<std::string>() : std::string();
}

// A PHP line that can't be installed ends the run with the installer's own sentence, whole, run
// after run.
TEST(Scratchpads, APhpLineThatCantBeInstalledSaysWhy) {
    if (has("/usr/bin/php8.1")) GTEST_SKIP() << "php8.1 is installed on this machine";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    testing::write_file(sites / "old" / "index.php", "<?php echo 'old';");
    // The site's own file asks for 8.1 over the 8.2 of the shared settings.
    testing::write_file(sites / "old" / "wyvel.toml", "php = \"8.1\"\n");
    TestDaemon d({.config = sites_config(sites)});
    ASSERT_TRUE(d.healthy());
    // Repeated because the sentence must be the same on later attempts and not just on the one
    // that first tried to install.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string message = start_failure(d, "old");
        EXPECT_TRUE(message.starts_with("PHP 8.1 couldn't be installed: PHP 8.1 ")) << message;
        // No byte under 0x20 means no line breaks and no escape codes from a terminal. The lambda
        // takes unsigned char, as bytes of 0x80 and up could be negative as plain char and would
        // be counted as control characters.
        EXPECT_TRUE(std::ranges::none_of(message, [](unsigned char c) { return c < 0x20; })) << message;
    }
    EXPECT_EQ(d.call("GET", "/v1/health").status, 200);
}

// Without uv a Python run ends with the sentence that says how to get it, before anything starts.
TEST(Scratchpads, APythonRunWithoutUvSaysHowToGetIt) {
    // getenv returns a null pointer when PATH isn't set, so an empty string takes its place below.
    const char* path = std::getenv("PATH");
    if (platform::program_on_path("uv", path ? path : "")) GTEST_SKIP() << "uv is installed on this machine";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // Importing Flask is enough to make this a Python site. Flask needn't be installed for the
    // first half, where the run ends before any Python starts.
    testing::write_file(sites / "flasky" / "app.py", "from flask import Flask\napp = Flask(__name__)\n");
    TempFolder home;
    TestDaemon d({.home = home.path(), .config = sites_config(sites)});
    ASSERT_TRUE(d.healthy());
    EXPECT_EQ(start_failure(d, "flasky"), "Python needs uv. Install it with: curl -LsSf https://astral.sh/uv/install.sh | sh");

    // Put in the data folder's bin after the daemon started, it's found for the next run.
    write_uv_stand_in(home.path());
    const auto again = body_of(d.call("POST", "/v1/sites/flasky/run", json{{"code", "1 + 1"}}.dump()));
    // The test machine may have no Flask, so other errors are accepted here. Only a failure to
    // start is ruled out, since that would mean uv wasn't found.
    EXPECT_TRUE(events_of(again, "error").empty() ||
                events_of(again, "error")[0]["class"] != "Couldn't start")
        << again.dump();
    EXPECT_TRUE(no_run_folders(home.path()));
}

TEST(Scratchpads, PythonAndRubyRunsBootTheirApps) {
    // Asks the very interpreter that the uv script hands over to, so the test runs only where that
    // one can import Django.
    if (run_child({{"/usr/bin/python3", "-c", "import django"}, {}}, 30s).status != 0)
        GTEST_SKIP() << "python3-django is missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    const auto site = sites / "mysite";
    testing::write_file(site / "manage.py",
                        "import os\nos.environ.setdefault('DJANGO_SETTINGS_MODULE', 'mysite.settings')\n");
    testing::write_file(site / "mysite" / "__init__.py", "");
    // The database lives in memory, so the run needs no file and no migrations, yet a query really
    // goes through Django's connection.
    testing::write_file(site / "mysite" / "settings.py",
                        "SECRET_KEY = 'x'\nINSTALLED_APPS = ['django.contrib.contenttypes']\n"
                        "DATABASES = {'default': {'ENGINE': 'django.db.backends.sqlite3', 'NAME': ':memory:'}}\n"
                        "USE_TZ = True\n");
    testing::write_file(sites / "flasky" / "app.py", "from flask import Flask\napp = Flask(__name__)\n");
    testing::write_file(sites / "rack" / "Gemfile", "");
    testing::write_file(sites / "rack" / "config.ru", "run ->(env) { [200, {}, ['rack']] }\n");
    TempFolder home;
    write_uv_stand_in(home.path());
    TestDaemon d({.home = home.path(), .config = sites_config(sites)});
    ASSERT_TRUE(d.healthy());
    EXPECT_EQ(body_of(d.call("GET", "/v1/sites/mysite/scratchpad-driver"))["driver"], "django");
    // The snippet uses connection without importing it, so the name has to come from the run. The
    // last expression gives the result, and the query before it has to show up as the single dump.
    const auto answer = d.call("POST", "/v1/sites/mysite/run",
                               json{{"code", "with connection.cursor() as c:\n    c.execute('select 1')\nconnection.vendor"}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto outcome = body_of(answer);
    EXPECT_EQ(outcome["status"], "done") << outcome.dump();
    EXPECT_EQ(outcome["driver"], "Django");
    const auto context = events_of(outcome, "context");
    ASSERT_EQ(context.size(), 1u) << outcome.dump();
    EXPECT_TRUE(context[0]["version"].get<std::string>().starts_with("Django ")) << outcome.dump();
    const auto dumps = events_of(outcome, "dump");
    ASSERT_EQ(dumps.size(), 1u) << outcome.dump();
    EXPECT_EQ(dumps[0]["values"], json({"select 1"}));
    EXPECT_EQ(dumps[0]["id"], 1);
    ASSERT_EQ(events_of(outcome, "result").size(), 1u) << outcome.dump();
    // Python results are shown by their repr, hence the quotes inside the text.
    EXPECT_EQ(events_of(outcome, "result")[0]["text"], "'sqlite'");

    const auto failed = body_of(d.call("POST", "/v1/sites/mysite/run", json{{"code", "x = 1\nundefined_name"}}.dump()));
    EXPECT_EQ(failed["status"], "failed");
    const auto errors = events_of(failed, "error");
    ASSERT_EQ(errors.size(), 1u) << failed.dump();
    EXPECT_EQ(errors[0]["class"], "NameError");
    // The first line succeeds, so the error has to point at the second one as the snippet counts
    // lines.
    EXPECT_EQ(errors[0]["line"], 2);

    // Flask and Ruby are checked one by one, so a machine without either still tests the Django
    // run above.
    if (run_child({{"/usr/bin/python3", "-c", "import flask"}, {}}, 30s).status == 0) {
        const auto flask = body_of(d.call("POST", "/v1/sites/flasky/run", json{{"code", "app.name"}}.dump()));
        EXPECT_EQ(flask["driver"], "Flask") << flask.dump();
        ASSERT_EQ(events_of(flask, "result").size(), 1u) << flask.dump();
        // Flask names the app after the module it is made in, which is app for app.py.
        EXPECT_EQ(events_of(flask, "result")[0]["text"], "'app'");
    } else {
        std::cout << "python3-flask is missing: the Flask run is skipped\n";
    }
    if (has("/usr/bin/ruby")) {
        // The Ruby site has an empty Gemfile and a config.ru, so it names no framework and the
        // driver is plain Ruby.
        const auto ruby = body_of(d.call("POST", "/v1/sites/rack/run", json{{"code", "[1, 2].sum"}}.dump()));
        EXPECT_EQ(ruby["status"], "done") << ruby.dump();
        EXPECT_EQ(ruby["driver"], "Ruby");
        ASSERT_EQ(events_of(ruby, "result").size(), 1u) << ruby.dump();
        EXPECT_EQ(events_of(ruby, "result")[0]["text"], "3");
    } else {
        std::cout << "ruby is missing: the Ruby run is skipped\n";
    }
}

} // namespace
} // namespace wyvel::e2e
