// The request monitor as an agent and a developer meet it: batches posted to the collector,
// a job listed and kept in monitor.db, a proxied PHP request recorded without its secrets and
// with its repeated queries found, the monitor's refusals, and a damaged history moved aside.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

// Missing parent folders are made first and an existing file is overwritten. The stream is a
// temporary, so it's flushed and closed at the end of its statement, and a daemon or child process
// started afterwards reads the whole text.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that doesn't exist reads as an empty string, because the stream then has nothing to copy.
// agent_token depends on this when it tries one generated file and then the other.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The collector starts just after the API answers.
std::uint16_t collector_port(TestDaemon& d) {
    // An EXPECT, so a timeout marks the test as failed but the port is still returned. Callers
    // that ignore the result use the call as a barrier: nothing may be posted before the collector
    // listens.
    EXPECT_TRUE(d.process().wait_for_output("dump collector listening", 20s));
    return d.dumps_port();
}

// The token as the PHP agent reads it from its generated file, once the collector listens; while
// recording is off the agent waits beside the bootstrap.
std::string agent_token(TestDaemon& d) {
    // Called for its wait; the port isn't needed here.
    collector_port(d);
    const auto generated = d.home() / "generated" / "php";
    auto text = slurp(generated / "wyvel-prepend.php");
    // The second file is read when the first is missing or holds no token, which is how a daemon
    // with recording off is handled.
    if (text.find("TOKEN = '") == std::string::npos) text = slurp(generated / "wyvel-agent.php");
    const auto at = text.find("TOKEN = '");
    if (at == std::string::npos) return {};
    // 9 is the length of "TOKEN = '", so the token starts at `at + 9` and runs up to the closing
    // quote. With `at` at 100 and the closing quote at 173, the length is 173 - 9 - 100 = 64, the
    // size the first test asks for.
    return text.substr(at + 9, text.find('\'', at + 9) - at - 9);
}

// The defaults stand for no usable answer: status 0 matches none of the codes the tests expect, so
// a post that failed shows up as a mismatch.
struct Posted {
    int status = 0;
    std::string body;
};

// Posts through curl and waits for the answer. `token` travels as a header, which the /dump and
// /events routes read; a batch carries its token inside the body instead, so posts to the default
// path leave it empty.
Posted post_batch(std::uint16_t port, const std::string& body, bool json_type = true, const std::string& path = "/v2/batch",
                  const std::string& token = "") {
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's body. Within one process the same file is rewritten by each call, so calls mustn't
    // overlap.
    const auto file = fs::temp_directory_path() / ("batch-" + std::to_string(::getpid()));
    write(file, body);
    std::vector<std::string> argv{"/usr/bin/curl", "-sS", "--max-time", "20", "-w", "\n%{http_code}"};
    // Without this header curl sends the type of an HTML form for --data-binary, so the "no
    // content type" case reaches the collector with a type that isn't JSON.
    if (json_type) argv.insert(argv.end(), {"-H", "content-type: application/json"});
    if (!token.empty()) argv.insert(argv.end(), {"-H", "x-wyvel-token: " + token});
    // The "@" makes curl read the body from the file, which keeps large batches such as the one of
    // 5001 events off the command line, and --data-binary sends it byte for byte.
    argv.insert(argv.end(), {"--data-binary", "@" + file.string(), "http://127.0.0.1:" + std::to_string(port) + path});
    // Curl gives up after 20 seconds, so the 30 allowed here let it end by itself and report its
    // own error.
    auto run = run_child({std::move(argv), {}}, 30s);
    // The -w format adds a newline and the status after the body. The last newline is the one to
    // cut at, since a body may hold newlines of its own: "ok\n200" becomes status 200 and body
    // "ok".
    const auto cut = run.out.rfind('\n');
    if (cut == std::string::npos) return {};
    return {std::atoi(run.out.c_str() + cut + 1), run.out.substr(0, cut)};
}

// One batch of a job called SendInvoice. The execution's id is fixed, so batches made by repeated
// calls belong to the same job; `last` adds the end that finishes it. With `events` at 0 the list
// is empty and a test can push its own event.
json job_batch(const std::string& token, int events, bool last) {
    json b = {{"v", 2},
              {"token", token},
              {"site", "shop"},
              {"execution", {{"id", "0123456789abcdef"}, {"source", "job"}, {"name", "SendInvoice"}}},
              {"events", json::array()}};
    // Static, so the numbering runs on from one call to the next. Calls asking for 2, 2 and 1
    // events name them step n to step n+4, which lets a test tell the order across batches.
    static int seq = 0;
    for (int i = 0; i < events; ++i) b["events"].push_back({{"kind", "log"}, {"name", "step " + std::to_string(++seq)}});
    // 1500 microseconds is read back from the API as a durationMs of 1.5.
    if (last) b["end"] = {{"durationUs", 1500}, {"status", "processed"}};
    return b;
}

// Asks the history through the sqlite3 command in a process of its own, so a test sees what has
// reached the database and not what the daemon holds in memory. It works beside a running daemon
// as well as after one has stopped. Just the standard output is returned.
std::string sqlite(const TestDaemon& d, const std::string& sql) {
    auto run = run_child({{"/usr/bin/sqlite3", (d.home() / "db" / "monitor.db").string(), sql}, {}}, 20s);
    // Sqlite3 ends each row with a newline. Dropping those at the end lets a single value be
    // compared with a plain string such as "5".
    auto out = run.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Posts one good batch and then variants that differ from it in one respect, so that a status can
// be put down to that one change. The files and sockets through which the agent reaches the
// collector are checked first.
TEST(Monitor, TheCollectorTakesOnlyWhatAnAgentMaySend) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    const auto port = collector_port(d);
    ASSERT_NE(port, 0);
    const auto token = agent_token(d);
    // An ASSERT, because each case below is built from the token: with an empty one they would be
    // refused for the wrong reason.
    ASSERT_EQ(token.size(), 64u);
    const auto mode = fs::status(d.home() / "generated" / "php" / "wyvel-prepend.php").permissions();
    // The file holds the collector's token, so neither the group nor others may have a single
    // permission bit on it. The mask picks out those six bits, and the rest of the mode is left
    // open.
    EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    // The batch socket opens once the collector serves, a moment after the agent is written.
    auto batch_sockets = [&] {
        // The folder is read afresh on each call, so the same lambda serves the polling below and
        // the snapshot taken after it.
        std::vector<fs::directory_entry> found;
        for (const auto& entry : fs::directory_iterator(d.home() / "generated" / "php"))
            if (entry.path().filename().string().starts_with("batches-")) found.push_back(entry);
        return found;
    };
    // Waiting for one socket before counting them keeps the size check from failing merely because
    // the socket isn't there yet.
    ASSERT_TRUE(eventually([&] { return !batch_sockets().empty(); }, 30s));
    const auto sockets = batch_sockets();
    EXPECT_EQ(sockets.size(), 1u);
    for (const auto& entry : sockets) {
        EXPECT_TRUE(fs::is_socket(entry.status()));
        EXPECT_EQ(entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    }

    // Made without an end, so the job stays unfinished however many cases post it.
    const json good = job_batch(token, 1, false);
    // Each change is applied to a copy, so one case can't leak into the next. The result is text,
    // ready to post.
    auto with = [&](auto change) {
        json b = good;
        change(b);
        return b.dump();
    };
    // `starts` is compared with the beginning of the answer's body, and an empty one accepts
    // whatever body comes. In the case of a number for a kind, three empty events stand before the
    // wrong one, so the message must name events[3].
    const struct {
        std::string name;
        std::string body;
        bool json_type;
        int status;
        std::string starts;
    } cases[] = {
        {"accepted", good.dump(), true, 204, ""},
        {"stale token", with([&](json& b) { b["token"] = "x" + token; }), true, 401, ""},
        {"version 3", with([](json& b) { b["v"] = 3; }), true, 400, ""},
        {"5001 events", with([](json& b) { b["events"] = json::array(); for (int i = 0; i < 5001; ++i) b["events"].push_back(json::object()); }), true, 400, ""},
        {"129-byte id", with([](json& b) { b["execution"]["id"] = std::string(129, 'a'); }), true, 400, ""},
        {"no content type", good.dump(), false, 415, "Expected request with `Content-Type: application/json`"},
        {"a number for a kind", with([](json& b) { b["events"] = json::parse(R"([{},{},{},{"kind":5}])"); }), true, 422,
         "Failed to deserialize the JSON body into the target type: events[3].kind"},
        {"not JSON", "{", true, 400, "Failed to parse the request body as JSON"},
        // What a batch doesn't have is only scanned, however deep; what it keeps nests 127 deep at most.
        {"a deep member it doesn't have", with([](json& b) { b["extra"] = json::parse(std::string(5000, '[') + std::string(5000, ']')); }),
         true, 204, ""},
        {"attributes past the nesting limit", with([](json& b) { b["events"][0]["attrs"]["deep"] = json::parse(std::string(130, '[') + std::string(130, ']')); }),
         true, 400, "Failed to parse the request body as JSON"},
        // Too long an array form is a batch of the wrong length, not a JSON fault.
        {"nine elements", json::array({2, token, "shop", good["execution"], json::array(), nullptr, nullptr, json::object(), 0}).dump(),
         true, 422, "Failed to deserialize the JSON body into the target type: invalid length 9, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        const auto posted = post_batch(port, c.body, c.json_type);
        EXPECT_EQ(posted.status, c.status) << c.name << ": " << posted.body;
        // rfind with position 0 looks for the prefix at the very start and nowhere else. An empty
        // prefix is found there too, which is what lets a case leave its body unchecked.
        EXPECT_EQ(posted.body.rfind(c.starts, 0), 0u) << c.name << ": " << posted.body;
    }
}

// An HTTP/1.1 client keeps its connection for the next post; an HTTP/1.0 one gets it closed.
TEST(Monitor, TheCollectorKeepsAConnectionForTheNextPost) {
    // Curl itself reports the reuse: %{num_connects} is the number of new connections a transfer
    // needed. Over HTTP/1.1 the second post prints 0 because it used the first one's connection;
    // over HTTP/1.0 it prints 1 again.
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    const auto token = agent_token(d);
    const auto file = fs::temp_directory_path() / ("kept-" + std::to_string(::getpid()));
    write(file, job_batch(token, 1, true).dump());
    const auto url = "http://127.0.0.1:" + std::to_string(d.dumps_port()) + "/v2/batch";
    for (const auto& [version, out] : std::vector<std::pair<std::string, std::string>>{
             {"--http1.1", "204 1\n204 0\n"}, {"--http1.0", "204 1\n204 1\n"}}) {
        // The URL is given twice so that one curl process makes both posts, since a connection
        // can't outlive the process that opened it. The -w format is printed once per transfer,
        // which gives two lines.
        auto run = run_child({{"/usr/bin/curl", "-sS", "--max-time", "20", version, "-H", "content-type: application/json",
                               "--data-binary", "@" + file.string(), "-w", "%{http_code} %{num_connects}\n", url, url},
                              {}},
                             30s);
        EXPECT_EQ(run.out, out) << version << ": " << run.err;
    }
    json listed;
    EXPECT_TRUE(eventually(
        [&] {
            // The last argument turns parse exceptions off: text that isn't JSON gives a discarded
            // value, for which is_array is false. The poll then tries again instead of ending the
            // test. The same form is used in the other polls of this file.
            listed = json::parse(d.call("GET", "/v1/monitor/executions?source=job").body, nullptr, false);
            return listed.is_array() && !listed.empty();
        },
        10s))
        << listed.dump();
}

// Two ways in lead to the same list: a dump posted by itself, whose token is a header, and a dump
// event inside a batch, whose token is in the body. The first is answered with 200 and "ok", the
// second with 204.
TEST(Monitor, DumpsComeWithTheTokenAndFromBatches) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    const auto token = agent_token(d);
    const auto port = d.dumps_port();
    // The dump brings an id of its own. The check on dumps[1] further down shows that the daemon
    // gives out its own ids and doesn't take this one over.
    const std::string dump = R"({"site":"shop","kind":"dump","values":["1"],"id":99})";
    EXPECT_EQ(post_batch(port, dump, true, "/dump").status, 401);
    // The /events route takes a list, hence the brackets. The token is the right one with a letter
    // in front, so the refusal is for its value and not for its absence.
    EXPECT_EQ(post_batch(port, "[" + dump + "]", true, "/events", "x" + token).status, 401);
    const auto posted = post_batch(port, dump, true, "/dump", token);
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(posted.body, "ok");
    // No log events, so the single dump pushed next is the whole list and the total of two dumps
    // below stays exact.
    json batch = job_batch(token, 0, true);
    batch["events"].push_back({{"kind", "dd"}, {"attrs", {{"values", {"a", 2}}}}});
    ASSERT_EQ(post_batch(port, batch.dump()).status, 204);
    json dumps;
    EXPECT_TRUE(eventually(
        [&] {
            dumps = json::parse(d.call("GET", "/v1/dumps").body, nullptr, false);
            return dumps.is_array() && dumps.size() == 2;
        },
        10s))
        << dumps.dump();
    ASSERT_EQ(dumps.size(), 2u);
    // The list is newest first: the dd from the batch was posted last and stands at 0, the plain
    // dump at 1.
    EXPECT_EQ(dumps[0]["kind"], "dd");
    // The values are handed out as text, so the number 2 that went in comes back as "2".
    EXPECT_EQ(dumps[0]["values"], json({"a", "2"}));
    EXPECT_NE(dumps[1]["id"], 99);
    // Both dumps belong to shop, so clearing that one site must leave the whole list empty.
    EXPECT_EQ(d.call("DELETE", "/v1/dumps?site=shop").status, 200);
    EXPECT_EQ(json::parse(d.call("GET", "/v1/dumps").body), json::array());
}

TEST(Monitor, AJobSentInThreeBatchesIsListedAndKept) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    const auto token = agent_token(d);
    // Batches of 2, 2 and 1 events, the end coming with the last. They share the execution id that
    // job_batch fixes, and that id is what joins them.
    for (const auto& [events, last] : std::vector<std::pair<int, bool>>{{2, false}, {2, false}, {1, true}})
        ASSERT_EQ(post_batch(d.dumps_port(), job_batch(token, events, last).dump()).status, 204);

    json listed;
    EXPECT_TRUE(eventually(
        [&] {
            auto answer = d.call("GET", "/v1/monitor/executions?source=job");
            listed = json::parse(answer.body, nullptr, false);
            return answer.status == 200 && listed.is_array() && !listed.empty();
        },
        10s))
        << listed.dump();
    // Three batches of one id make one entry. An ASSERT, since the lines below index into it.
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    const auto& job = listed[0];
    EXPECT_EQ(job["id"], "0123456789abcdef");
    EXPECT_EQ(job["durationMs"], 1.5);
    EXPECT_EQ(job["status"], "processed");
    ASSERT_EQ(job["events"].size(), 5u);
    // Neighbours are compared, so equal or swapped events fail. The names are compared as text,
    // which follows their numbers as long as those have the same count of digits.
    for (std::size_t i = 1; i < 5; ++i) EXPECT_LT(job["events"][i - 1]["name"], job["events"][i]["name"]);
    EXPECT_EQ(d.call("GET", "/v1/monitor/executions/0123456789abcdef").status, 200);

    // The same five events again, this time from the database file: listing alone could be
    // answered from memory.
    EXPECT_EQ(sqlite(d, "select count(*) from events where execution='0123456789abcdef'"), "5");
    // The version and the table names below pin the shape of the database. A change to its tables
    // has to be made here as well.
    EXPECT_EQ(sqlite(d, "pragma user_version"), "1");
    // The inner query sorts the names before group_concat joins them, so the text doesn't depend
    // on the order the tables were made in. Tables whose names begin with sqlite are SQLite's own
    // and are left out.
    EXPECT_EQ(sqlite(d, "select group_concat(name, ' ') from (select name from sqlite_master where type='table' and name not like 'sqlite%' order by name)"),
              "events executions group_hours groups trace_http traces");
}

// Sends one job that succeeds and one that fails with an exception, then reads them from the
// overview, the groups and the exception's occurrences. No request is proxied, so the overview's
// lists about sites and pages must stay empty.
TEST(Monitor, BackgroundRunsAreCountedInGroupsAndTheOverview) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    const auto token = agent_token(d);
    ASSERT_EQ(post_batch(d.dumps_port(), job_batch(token, 1, true).dump()).status, 204);
    // A whole job in one batch, with an id and name other than job_batch's, so that the two form
    // separate groups. The number in the exception's message is there for the label check further
    // down.
    json failed = {{"v", 2},
                   {"token", token},
                   {"site", "shop"},
                   {"execution", {{"id", "fedcba9876543210"}, {"source", "job"}, {"name", "ImportUsers"}}},
                   {"events", json::array({{{"kind", "log"}, {"name", "start"}},
                                           {{"kind", "exception"},
                                            {"name", "LookupError"},
                                            {"attrs",
                                             {{"message", "User 42 not found"},
                                              {"exception.stacktrace",
                                               "Traceback (most recent call last):\n  File \"/app/jobs.py\", line 3, in run\n"}}}}})},
                   {"end", {{"durationUs", 2500}, {"status", "failed"}}}};
    ASSERT_EQ(post_batch(d.dumps_port(), failed.dump()).status, 204);

    json overview;
    ASSERT_TRUE(eventually(
        [&] {
            overview = json::parse(d.call("GET", "/v1/monitor/overview").body, nullptr, false);
            // Both lists are awaited together, because the checks below read the two of them from
            // this one answer.
            return overview.is_object() && overview["failed"].size() == 1 && overview["newExceptions"].size() == 1;
        },
        10s))
        << overview.dump();
    std::vector<std::string> members;
    for (const auto& [key, value] : overview.items()) members.push_back(key);
    // This json type sorts an object's members, so the comparison proves which members there are
    // but nothing about their order. The order is checked on the raw text that follows.
    EXPECT_EQ(members, (std::vector<std::string>{"failed", "nPlusOne", "newExceptions", "pages", "sites", "slower", "slowest"}));
    const auto raw = d.call("GET", "/v1/monitor/overview").body;
    // The three searches pin the order in the text itself. It's byte order, in which an upper-case
    // letter comes before a lower-case one, so nPlusOne stands before newExceptions.
    EXPECT_EQ(raw.rfind(R"({"failed":[{)", 0), 0u) << raw;
    EXPECT_NE(raw.find(R"(],"nPlusOne":[],"newExceptions":[{)"), std::string::npos) << raw;
    EXPECT_NE(raw.find(R"(}],"pages":[],"sites":[],"slower":[],"slowest":[]})"), std::string::npos) << raw;
    EXPECT_EQ(overview["failed"][0]["id"], "fedcba9876543210");
    // The failed job was sent with a log event and an exception; the overview passes on the
    // exception alone.
    ASSERT_EQ(overview["failed"][0]["events"].size(), 1u);
    EXPECT_EQ(overview["failed"][0]["events"][0]["kind"], "exception");
    const auto& exception = overview["newExceptions"][0];
    // The number in "User 42 not found" is replaced by {n}, so the same error for another user
    // would carry the same label.
    EXPECT_EQ(exception["label"], "LookupError: User {n} not found");
    EXPECT_EQ(exception["count"], 1);

    // Each kind reads in plural and singular; a group key may hold a "/".
    for (const char* path : {"/v1/monitor/groups/jobs?site=shop", "/v1/monitor/groups/job", "/v1/monitor/groups/jobss"}) {
        const auto jobs = json::parse(d.call("GET", path).body);
        ASSERT_EQ(jobs.size(), 2u) << path << jobs.dump();
        for (const auto& g : jobs) {
            // Eight edges cut the durations into nine ranges, hence nine buckets in the hour
            // below. The two numbers must change together.
            EXPECT_EQ(g["edges"].size(), 8u);
            ASSERT_EQ(g["hours"].size(), 1u);
            EXPECT_EQ(g["hours"][0]["buckets"].size(), 9u);
            // The key is "job:" followed by the job's name. One failure is counted for ImportUsers
            // and none for SendInvoice.
            EXPECT_EQ(g["failed"], g["key"] == "job:ImportUsers" ? 1 : 0) << g.dump();
        }
    }
    // A site given as empty text is a filter that matches nothing; it isn't read as no filter,
    // which would list both jobs.
    EXPECT_EQ(json::parse(d.call("GET", "/v1/monitor/groups/jobs?site=").body), json::array());
    // A single group is addressed by kind, site and key. Zero hours still finds the job that has
    // just run.
    const auto one = d.call("GET", "/v1/monitor/groups/job/shop/job:SendInvoice?hours=0");
    ASSERT_EQ(one.status, 200) << one.body;
    const auto group = json::parse(one.body);
    EXPECT_EQ(group["count"], 1);
    EXPECT_EQ(group["detail"], "job");
    EXPECT_EQ(group["avgMs"], 1.5);
    // The raw text again, since parsing would lose the order: avgMs is the first member.
    EXPECT_EQ(one.body.rfind(R"({"avgMs":)", 0), 0u) << one.body;
    EXPECT_NE(group["p95Ms"], nullptr);

    // The key is taken from the answer rather than written out here, so the test doesn't depend on
    // how the daemon forms it.
    const auto key = exception["key"].get<std::string>();
    const auto occurrences = json::parse(d.call("GET", "/v1/monitor/exceptions/shop/" + key + "/occurrences").body);
    ASSERT_EQ(occurrences.size(), 1u) << occurrences.dump();
    // The time can't be known beforehand, so it's copied from the answer, and the comparison
    // covers the other members. A member too many or too few also fails, which checking them one
    // by one wouldn't show. The sample is the id of the failed job.
    EXPECT_EQ(occurrences[0], (json{{"atMs", occurrences[0]["atMs"]}, {"route", "ImportUsers"}, {"userId", nullptr},
                                    {"sample", "fedcba9876543210"}}));
    // Occurrences belong to a site. The same key asked under another one gives an empty list, not
    // an error.
    EXPECT_EQ(json::parse(d.call("GET", "/v1/monitor/exceptions/other/" + key + "/occurrences").body), json::array());
}

// A daemon whose one site, shop, is a static folder in `work`.
std::unique_ptr<TestDaemon> shop_daemon(const TempFolder& work) {
    // The folder stays the caller's: `work` must outlive the daemon that is returned, so the tests
    // declare it first.
    const auto sites = work.path() / "sites";
    write(sites / "shop" / "index.html", "shop");
    // Dumping the path as JSON puts it in quotes and escapes it, which also makes it a valid
    // string in the TOML configuration.
    return std::make_unique<TestDaemon>(DaemonOptions{.config = "parked = [" + json(sites.string()).dump() + "]\n"});
}

// A whole request of `site` in one batch: its events and its end.
json request_batch(const std::string& token, const std::string& site, const std::string& id, const std::string& name,
                   json events) {
    // The execution has no requestId, so the batch stands by itself and isn't tied to a request
    // that went through the proxy.
    return json{{"v", 2},
                {"token", token},
                {"site", site},
                {"execution", {{"id", id}, {"source", "request"}, {"name", name}}},
                {"events", std::move(events)},
                {"end", {{"durationUs", 900000}, {"status", "200"}}}};
}

// Posts two requests with slow queries and expects the site's figures to name the path of the one
// that waited longest, both in the site's own overview and in the list of sites. Clearing the
// dumps then has to take the figures back.
TEST(Monitor, ASiteNamesTheRequestOfItsSlowestQuery) {
    TempFolder work;
    const auto daemon = shop_daemon(work);
    auto& d = *daemon;
    ASSERT_TRUE(d.healthy());
    const auto token = agent_token(d);
    auto request = [&](const std::string& id, const std::string& name, json events) {
        return request_batch(token, "shop", id, name, std::move(events));
    };
    // Queries of 100 ms and more are slow; a quick one doesn't count.
    const json slow = {{{"kind", "query"}, {"name", "select * from orders"}, {"durationUs", 250000}},
                       {{"kind", "query"}, {"name", "select 1"}, {"durationUs", 2000}}};
    // 480500 microseconds are the 480.5 ms expected below, and more than the 250 ms of the first
    // request. The name of this request, without its method, is the path to be shown.
    const json slower = {{{"kind", "query"}, {"name", "select * from reports"}, {"durationUs", 480500}}};
    ASSERT_EQ(post_batch(d.dumps_port(), request("00000000000000a1", "GET /orders?page=2", slow).dump()).status, 204);
    ASSERT_EQ(post_batch(d.dumps_port(), request("00000000000000a2", "GET /reports?token=s3cret&page=1", slower).dump()).status,
              204);

    json stats;
    ASSERT_TRUE(eventually(
        [&] {
            const auto overview = json::parse(d.call("GET", "/v1/sites/shop/overview?quick=true").body, nullptr, false);
            if (!overview.is_object()) return false;
            stats = overview["stats"];
            // Of the three queries, those of 250 and 480.5 ms count and the one of 2 ms doesn't,
            // hence 2.
            return stats["slowQueriesHour"] == 2;
        },
        10s))
        << stats.dump();
    // Its path is shown without the secrets of its query, as a trace's is.
    EXPECT_EQ(stats["slowest"], (json{{"ms", 480.5}, {"path", "/reports?token=[masked]&page=1"}}));
    // Both queries have only just arrived, so both are counted in this last checked slot, number
    // 11.
    EXPECT_EQ(stats["slow5m"][11], 2);
    const auto listed = json::parse(d.call("GET", "/v1/overview").body);
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    // The list of sites must carry the same figure as the site's own answer.
    EXPECT_EQ(listed[0]["stats"]["slowest"], stats["slowest"]);
    // The raw text shows what parsing hides: the number is written as 480.5 and ms comes before
    // path.
    const auto raw = d.call("GET", "/v1/overview").body;
    EXPECT_NE(raw.find(R"("slowest":{"ms":480.5,"path":"/reports?token=[masked]&page=1"})"), std::string::npos) << raw;

    // Cleared dumps take their slow queries with them.
    ASSERT_EQ(d.call("DELETE", "/v1/dumps?site=shop").status, 200);
    stats = json::parse(d.call("GET", "/v1/sites/shop/overview?quick=true").body)["stats"];
    EXPECT_EQ(stats["slowQueriesHour"], 0);
    EXPECT_TRUE(stats["slowest"].is_null());
}

// The overview's hour is read back from the saved minutes after a restart, when the dumps that
// showed its slow queries are gone.
TEST(Monitor, AnHoursErrorsAndSlowQueriesOutliveARestart) {
    // The daemon's home lies in this folder, not in one made by the daemon itself. That is what
    // lets the second daemon find what the first one saved.
    TempFolder work;
    const auto sites = work.path() / "sites";
    write(sites / "shop" / "README.md", "shop");
    // Nothing answers on the site's port: each request is the proxy's 502.
    const DaemonOptions options{.home = work.path() / "home",
                                .config = "parked = [" + json(sites.string()).dump() + "]\n[sites.shop]\nproxy_to = " +
                                          std::to_string(free_loopback_port()) + "\n"};
    // Takes the daemon as a parameter because it's used on both sides of the restart.
    auto stats = [](const TestDaemon& d) {
        return json::parse(d.call("GET", "/v1/sites/shop/overview?quick=true").body)["stats"];
    };
    json before;
    {
        // Lives in a block of its own, so that it's gone before a second daemon opens the same
        // home.
        TestDaemon d(options);
        ASSERT_TRUE(d.healthy());
        const auto token = agent_token(d);
        const auto http = std::to_string(d.http_port());
        auto visit = [&] {
            // --resolve sends shop.test to the loopback address without asking a name server,
            // while the request still names the host the proxy looks up. The page is thrown away,
            // so the output is just the status code.
            auto run = run_child({{"/usr/bin/curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                                   "--resolve", "shop.test:" + http + ":127.0.0.1", "http://shop.test:" + http + "/"},
                                  {}},
                                 20s);
            EXPECT_EQ(run.out, "502");
        };
        // A visit on each side of the query, so that its minute has traffic whichever minute it falls in.
        visit();
        const json slow = {{{"kind", "query"}, {"name", "select * from orders"}, {"durationUs", 250000}}};
        ASSERT_EQ(post_batch(d.dumps_port(), request_batch(token, "shop", "00000000000000c1", "GET /", slow).dump()).status,
                  204);
        visit();
        ASSERT_TRUE(eventually(
            [&] {
                before = stats(d);
                // Two visits answered with 502 make two errors, and the posted batch makes one
                // slow query. The wait makes sure that the daemon has counted them before it's
                // stopped.
                return before["slowQueriesHour"] == 1 && before["errorsHour"] == 2;
            },
            10s))
            << before.dump();
        ASSERT_TRUE(before.contains("lastErrorMs")) << before.dump();
        // A clean exit is demanded, since the rest of the test reads what this daemon left on
        // disk.
        ASSERT_EQ(d.stop(), 0);
    }
    TestDaemon again(options);
    ASSERT_TRUE(again.healthy());
    // With no dumps left, the slow query counted below can only come from the saved minutes.
    ASSERT_EQ(json::parse(again.call("GET", "/v1/dumps?site=shop").body), json::array());
    const auto after = stats(again);
    EXPECT_EQ(after["requestsHour"], 2) << after.dump();
    EXPECT_EQ(after["errorsHour"], 2) << after.dump();
    EXPECT_EQ(after["slowQueriesHour"], 1) << after.dump();
    // Kept to the minute it fell in.
    ASSERT_TRUE(after.contains("lastErrorMs")) << after.dump();
    // Dividing by 60000 and multiplying again drops the seconds, because the division is between
    // whole numbers: 125000 becomes 120000. A time that comes out unchanged is the start of a
    // minute.
    EXPECT_EQ(after["lastErrorMs"].get<std::uint64_t>() / 60000 * 60000, after["lastErrorMs"].get<std::uint64_t>());
    // The time held before the restart was exact; rounded down to its minute it must be the one
    // read back.
    EXPECT_EQ(after["lastErrorMs"].get<std::uint64_t>(), before["lastErrorMs"].get<std::uint64_t>() / 60000 * 60000);
}

// A quiet round comes first to show what raises nothing, then a batch with two slow queries and an
// exception. The notifications must fold the queries, keep the exception apart, and each point to
// a dump.
TEST(Monitor, SlowQueriesAndLoggedErrorsRaiseOneNotificationEach) {
    TempFolder work;
    const auto daemon = shop_daemon(work);
    auto& d = *daemon;
    ASSERT_TRUE(d.healthy());
    const auto token = agent_token(d);
    // Requests of any site by the same name; the tests vary the site, the id and the events.
    auto batch = [&](const std::string& site, const std::string& id, json events) {
        return request_batch(token, site, id, "GET /orders", std::move(events)).dump();
    };
    auto notices = [&] { return json::parse(d.call("GET", "/v1/notifications").body)["items"]; };
    // Below 500 ms nothing is raised; a site the daemon doesn't know raises nothing either.
    const json quick = {{{"kind", "query"}, {"name", "select 1"}, {"attrs", {{"meta", "499.9ms"}}}},
                        {{"kind", "log"}, {"name", "fine"}, {"attrs", {{"text", "all good"}}}}};
    ASSERT_EQ(post_batch(d.dumps_port(), batch("shop", "00000000000000b1", quick)).status, 204);
    // 900 ms would be slow enough to be told. The unknown site is the one reason for silence here.
    const json elsewhere = {{{"kind", "query"}, {"name", "select * from orders"}, {"attrs", {{"meta", "900 ms"}}}}};
    ASSERT_EQ(post_batch(d.dumps_port(), batch("gone", "00000000000000b2", elsewhere)).status, 204);
    // An empty list proves something only once the daemon has read the batches. Three dumps show
    // that it has: the quick query, the log line and the query of the unknown site.
    ASSERT_TRUE(eventually([&] { return json::parse(d.call("GET", "/v1/dumps").body).size() >= 3; }, 10s));
    EXPECT_EQ(notices(), json::array());

    // Two slow queries fold into one notification; the logged error gets its own.
    const json slow = {{{"kind", "query"}, {"name", "select * from orders"}, {"attrs", {{"meta", "500 ms"}}}},
                       {{"kind", "query"}, {"name", "select * from reports"}, {"attrs", {{"meta", " 812.5 ms "}}}},
                       // As the PHP agent sends an uncaught exception: class and message apart.
                       {{"kind", "exception"},
                        {"name", "DivisionByZeroError"},
                        {"attrs", {{"message", "Division by zero"}, {"root", "/srv/shop"}}}}};
    ASSERT_EQ(post_batch(d.dumps_port(), batch("shop", "00000000000000b3", slow)).status, 204);
    json items;
    ASSERT_TRUE(eventually(
        [&] {
            items = notices();
            // Waiting for the count, not just for two items, covers the moment at which the first
            // slow query has been told and the second hasn't been folded in yet.
            return items.size() == 2 && items[1]["count"] == 2;
        },
        10s))
        << items.dump();
    // The newest notification comes first: the exception was the last event of the batch. Its text
    // joins the class and the message, which were sent apart.
    EXPECT_EQ(items[0]["text"],
              "shop.test logged an error: DivisionByZeroError: Division by zero. Open it in Dumps to see where.");
    EXPECT_EQ(items[0]["category"], "dumps");
    EXPECT_EQ(items[0]["site"], "shop");
    // The folded notification speaks of the later query. Its " 812.5 ms " is read despite the
    // spaces around it and rounded to 813.
    EXPECT_EQ(items[1]["text"], "A query on shop.test took 813 ms. Open it in Dumps to explain it.");
    // Each opens the dump it was raised for.
    std::set<std::string> targets;
    // Gathers the target of each dump shop has, since which id belongs to which dump isn't fixed.
    // The notifications below must point to one of these.
    for (const auto& dump : json::parse(d.call("GET", "/v1/dumps?site=shop").body))
        targets.insert("dump:" + std::to_string(dump["id"].get<std::uint64_t>()));
    for (const auto& item : items) EXPECT_TRUE(targets.contains(item["actions"][0]["target"])) << item.dump();
}

// Requests the daemon turns down, with the exact sentence for the user, followed by what the same
// routes answer while the history is empty and by a valid change of the settings.
TEST(Monitor, RefusalsSayWhatToDoInstead) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    // The sentences are part of what's tested: each is compared whole, so rewording one in the
    // daemon means changing it here. Where a query is encoded, the message must show it decoded,
    // as in "status=>500".
    const struct {
        std::string method, path, body;
        int status;
        std::string error;
    } cases[] = {
        {"GET", "/v1/monitor/executions?source=Job", "", 400,
         "Job isn't a source: use job, command, schedule, browser, otel or request."},
        {"POST", "/v1/monitor/settings", R"({"keepDays":0,"maxMb":512})", 400,
         "Keep the Monitor's history for 1 to 90 days, not 0."},
        {"POST", "/v1/monitor/settings", R"({"keepDays":30,"maxMb":20000})", 400,
         "Give the Monitor's history 64 MB to 16384 MB, not 20000 MB."},
        {"GET", "/v1/requests/424242", "", 404, "Request 424242 isn't recorded any more"},
        {"GET", "/v1/monitor/groups/widgets", "", 400,
         "widgets isn't a kind of group: use routes, queries, exceptions, jobs, outgoing or pages."},
        {"GET", "/v1/logs", "", 400, "source is required"},
        {"GET", "/v1/monitor/executions/nope", "", 404, "The Monitor has nothing with id nope any more."},
        {"GET", "/v1/monitor/canonical?format=xml", "", 400, "xml isn't a format: use json, jsonl or logfmt."},
        {"GET", "/v1/monitor/canonical?q=status%3D%3E500", "", 400,
         "\"status=>500\" isn't a condition. Write a field, a comparison and a value: status>=500."},
        {"GET", "/v1/monitor/canonical?q=a%2Fb%3D1", "", 400, "\"a/b\" isn't a field name."},
        {"GET", "/v1/monitor/groups/routes/shop/GET%20%2Fnone", "", 404,
         "The Monitor hasn't seen that group in the time asked."},
        {"GET", "/v1/monitor/groups/Routes/shop/x", "", 400,
         "Routes isn't a kind of group: use routes, queries, exceptions, jobs, outgoing or pages."},
    };
    for (const auto& c : cases) {
        const auto answer = d.call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path << ": " << answer.body;
        // Compared as text with an object of one member, so an answer that carried anything beside
        // the error would fail.
        EXPECT_EQ(answer.body, json({{"error", c.error}}).dump()) << c.path;
    }
    for (const char* refused : {"/v1/logs/sources?detail=256", "/v1/logs/sources?detail=true",
                                "/v1/monitor/groups/routes?hours=-1", "/v1/requests?limit=x"})
        EXPECT_EQ(d.call("GET", refused).status, 400) << refused;
    EXPECT_EQ(d.call("DELETE", "/v1/requests?limit=x").status, 400);
    const auto empty = json::parse(d.call("GET", "/v1/monitor/overview").body);
    // Both sides are parsed, so the order of the members plays no part here.
    EXPECT_EQ(empty, json::parse(R"({"sites":[],"slowest":[],"slower":[],"newExceptions":[],"failed":[],"nPlusOne":[],"pages":[]})"));
    const auto usage = json::parse(d.call("GET", "/v1/monitor/usage").body);
    // With nothing recorded there is no oldest entry, and the answer says so with null rather than
    // with a time of 0.
    EXPECT_EQ(usage["usage"]["oldestMs"], nullptr) << usage.dump();
    EXPECT_EQ(usage["usage"]["traces"], 0);
    EXPECT_EQ(usage["saved"], true);
    // The default limit in bytes: 1024 MB of 1024 * 1024 bytes.
    EXPECT_EQ(usage["maxBytes"], 1073741824);
    // A request that isn't known has caused nothing, so this route answers with empty lists, where
    // /v1/requests/424242 in the table above is a 404. An id that isn't a number is still refused,
    // as the next call shows.
    const auto caused = d.call("GET", "/v1/requests/424242/caused");
    EXPECT_EQ(caused.status, 200);
    EXPECT_EQ(caused.body, R"({"dumps":[],"mail":[]})");
    EXPECT_EQ(d.call("GET", "/v1/requests/abc/caused").status, 400);
    // The member the settings don't have is passed over: the post is accepted, and reading the
    // settings back shows the two known ones alone.
    const auto saved = d.call("POST", "/v1/monitor/settings", R"({"keepDays":30,"maxMb":512,"note":1})");
    EXPECT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(json::parse(d.call("GET", "/v1/monitor/settings").body), json({{"keepDays", 30}, {"maxMb", 512}}));
    // The change must reach the configuration file too, so that it holds after a restart. The same
    // goes for the recording switch below.
    EXPECT_NE(slurp(d.home() / "config.toml").find("keep_days = 30"), std::string::npos) << slurp(d.home() / "config.toml");
    EXPECT_EQ(d.call("POST", "/v1/requests/recording", R"({"enabled":false})").status, 200);
    EXPECT_NE(slurp(d.home() / "config.toml").find("record_requests = false"), std::string::npos);
}

TEST(Monitor, ADamagedHistoryIsMovedAsideAndANewOneStarted) {
    TempFolder home;
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    // In place before the daemon starts, because the history is opened during the start.
    write(home.path() / "db" / "monitor.db", noise);
    TestDaemon d({.home = home.path()});
    ASSERT_TRUE(d.healthy());
    EXPECT_TRUE(d.process().wait_for_output("the Monitor's history was damaged and moved aside"));
    bool aside = false;
    // The rest of the name isn't known here, so the file is looked for by its beginning.
    for (const auto& entry : fs::directory_iterator(home.path() / "db"))
        aside = aside || entry.path().filename().string().starts_with("monitor.db.corrupt-");
    EXPECT_TRUE(aside);
    // Under the old name there is now a working database with the current version of the tables.
    EXPECT_EQ(sqlite(d, "pragma user_version"), "1");
}

// Groups outlive the days the history keeps, and traffic through a share keeps to a fifth of the
// size: a history made by one start, grown by hand, then pruned by the settings' pass.
TEST(Monitor, RetentionKeepsGroupsAMonthAndSharedTrafficToAFifthOfTheSize) {
    TempFolder home;
    {
        // Started just to have the daemon create its own tables, which the rows below are then
        // added to. It must have stopped before another process writes to the file.
        TestDaemon first({.home = home.path()});
        ASSERT_TRUE(first.healthy());
        ASSERT_EQ(first.stop(), 0);
    }
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    constexpr std::int64_t day = 86'400'000;
    // Rounds a time down to its hour, the form in which group_hours keeps it: 7,200,500 becomes
    // 7,200,000.
    const auto hour_of = [](std::int64_t ms) { return ms - ms % 3'600'000; };
    std::string rows;
    // Both groups are older than the 7 days set below. One was seen 10 days ago and must stay; the
    // other, at 31 days, is past the month.
    for (const auto& [key, seen] : std::vector<std::pair<std::string, std::int64_t>>{{"GET /month", now - 10 * day},
                                                                                     {"GET /gone", now - 31 * day}}) {
        // The numbered places let one argument fill several columns, so a group's key and label
        // are the same text and its first and last times are equal.
        rows += fmt::format("INSERT INTO groups (site, kind, key, label, first_ms, last_ms) VALUES ('shop', 'route', '{0}', "
                            "'{0}', {1}, {1}); INSERT INTO group_hours (site, kind, key, hour_ms, count) VALUES ('shop', "
                            "'route', '{0}', {2}, 3);",
                            key, seen, hour_of(seen));
    }
    // Three shared traces of 5 MB and one that isn't, all within the days kept.
    for (int i = 0; i < 4; ++i) {
        // Ids 9001 to 9003 are shared and 9004 isn't. They began an hour ago, one millisecond
        // apart, so their age can't be the reason for removing them.
        rows += fmt::format("INSERT INTO traces (id, site, started_ms, duration_ms, method, path, route, status, kind, "
                            "shared, bytes) VALUES ({}, 'shop', {}, 1, 'GET', '/', '/', 200, 'page', {}, 5000000);",
                            9001 + i, now - 3'600'000 + i, i < 3 ? 1 : 0);
    }
    const auto db = home.path() / "db" / "monitor.db";
    // Written while no daemon runs; the next one finds the rows as if it had saved them itself.
    ASSERT_EQ(run_child({{"/usr/bin/sqlite3", db.string(), rows}, {}}, 20s).status, 0);

    TestDaemon d({.home = home.path()});
    ASSERT_TRUE(d.healthy());
    // 64 MB: the shared budget is 13.4 MB, under the 15 MB shared.
    ASSERT_EQ(d.call("POST", "/v1/monitor/settings", R"({"keepDays":7,"maxMb":64})").status, 200);
    // The group of 10 days ago has outlived the 7 days set for the history. Its hours must follow
    // the same rule, which the next check shows.
    EXPECT_EQ(sqlite(d, "SELECT group_concat(key, ',') FROM groups"), "GET /month");
    EXPECT_EQ(sqlite(d, "SELECT group_concat(key, ',') FROM group_hours"), "GET /month");
    // The shared traces go together, though dropping one would already bring them to 10 MB. The
    // one that isn't shared doesn't count towards their budget and stays.
    EXPECT_EQ(sqlite(d, "SELECT group_concat(id, ',') FROM traces WHERE id BETWEEN 9001 AND 9004"), "9004");
}

// A history that went past its days while the daemon was off is cleared out as the daemon starts,
// before anything else asks, and the file gives back the room its rows took.
TEST(Monitor, AHistoryPastItsDaysIsClearedOutAtStartAndItsFileShrinks) {
    TempFolder home;
    {
        TestDaemon first({.home = home.path()});
        ASSERT_TRUE(first.healthy());
        ASSERT_EQ(first.stop(), 0);
    }
    // Twenty thousand requests of eight days ago, each with a 2 KB answer: some 45 MB.
    const auto db = home.path() / "db" / "monitor.db";
    // The recursive query counts to 20000, so one statement makes as many traces, and the second
    // gives each its answer. 1000 random bytes in hex are 2000 characters, about 40 MB in total.
    // The checkpoint at the end moves the rows from the write-ahead log into the main file, whose
    // size is measured next.
    const std::string rows =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO traces (id, site, started_ms, duration_ms, method, path, route, status, kind, bytes) "
        "SELECT i, 'shop', (strftime('%s', 'now') - 8 * 86400) * 1000 + i, 1, 'GET', '/', '/', 200, 'page', 3000 FROM n; "
        "INSERT INTO trace_http (trace, request_headers, response_headers, response_body, response_size) "
        "SELECT id, '[]', '[]', hex(randomblob(1000)), 2000 FROM traces; "
        "PRAGMA wal_checkpoint(TRUNCATE);";
    ASSERT_EQ(run_child({{"/usr/bin/sqlite3", db.string(), rows}, {}}, 60s).status, 0);
    const auto before = fs::file_size(db);
    // Guards the test itself: if the rows hadn't reached the main file, the comparison of sizes
    // below would mean nothing.
    ASSERT_GT(before, 40'000'000u);

    TestDaemon d({.home = home.path()});
    ASSERT_TRUE(d.healthy());
    // Asked of the file and not of the daemon, so that no call to its API can be what set off the
    // clearing.
    EXPECT_TRUE(eventually([&] { return sqlite(d, "SELECT count(*) FROM traces") == "0"; }, 60s))
        << sqlite(d, "SELECT count(*) FROM traces");
    EXPECT_TRUE(eventually(
        [&] {
            // In write-ahead mode the main file shrinks only when the log is copied back into it.
            // The passive form does what it can without waiting for the daemon's own readers and
            // writers, so it's simply repeated until the size has dropped.
            sqlite(d, "PRAGMA wal_checkpoint(PASSIVE)");
            return fs::file_size(db) < before / 4;
        },
        60s))
        << fs::file_size(db) << " of " << before;
}

// The requests screen follows the proxy's requests on the event stream as they finish; its list
// is read from GET /v1/requests, an answer built as a value.
TEST(Monitor, EachProxiedRequestIsAnnouncedAndListed) {
    // A request is made through the proxy once the event stream is being followed. The event and
    // the list are then compared member by member, and they differ in the order of their members.
    TempFolder work;
    write(work.path() / "Sites" / "plain" / "index.html", "<p>plain</p>\n");
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    // This site is parked through the API while the daemon runs, not through its configuration.
    ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + (work.path() / "Sites").string() + R"("})").status, 200);
    // Must come before the request, so that its event can't be missed.
    auto events = d.follow_events(60s);
    const auto http = std::to_string(d.http_port());
    auto run = run_child({{"/usr/bin/curl", "-sS", "-o", "/dev/null", "--max-time", "20", "--resolve",
                           "plain.test:" + http + ":127.0.0.1", "http://plain.test:" + http + "/?from=test"},
                          {}},
                         30s);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(events->wait_for_output("event: request\n", 30s)) << events->out();
    const auto out = events->out();
    // The search for the data starts at the request's event, which passes over the data of events
    // that came earlier.
    const auto data = out.find("data: ", out.find("event: request\n"));
    ASSERT_NE(data, std::string::npos) << out;
    // Skips the 6 characters of "data: " and stops before the newline, which leaves the bare JSON.
    const auto line = out.substr(data + 6, out.find('\n', data) - data - 6);
    std::vector<std::string> members;
    // The ordered type keeps the members as they were written. The plain json used elsewhere would
    // sort them and the check of the order would be lost.
    const auto announced = nlohmann::ordered_json::parse(line);
    for (const auto& [name, value] : announced.items()) members.push_back(name);
    EXPECT_EQ(members, (std::vector<std::string>{"type", "id", "site", "startedAtMs", "method", "uri", "status",
                                                 "durationMs", "via", "kind"}))
        << line;
    // The start time, the duration and the id change from run to run, so the raw text is checked
    // in the pieces around them.
    EXPECT_NE(line.find(R"("site":"plain","startedAtMs":)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("uri":"/?from=test","status":200,)"), std::string::npos) << line;

    const auto listed = d.call("GET", "/v1/requests");
    ASSERT_EQ(listed.status, 200) << listed.body;
    const auto first = nlohmann::ordered_json::parse(listed.body).at(0);
    members.clear();
    for (const auto& [name, value] : first.items()) members.push_back(name);
    // The list writes its members in byte order and has no type, whereas the event starts with
    // type and id.
    EXPECT_EQ(members, (std::vector<std::string>{"durationMs", "id", "kind", "method", "site", "startedAtMs", "status", "uri",
                                                 "via"}))
        << listed.body;
}

// The tests that run pages need the CGI and the command-line PHP of this version; without both
// they're skipped, not failed.
bool has_php() { return fs::exists("/usr/bin/php-cgi8.2") && fs::exists("/usr/bin/php8.2"); }

// A front controller that reports five queries of one statement as the PHP agent would.
constexpr const char* reporting_page = R"php(<?php
$events = [];
for ($i = 1; $i <= 5; $i++) {
    $events[] = ['kind' => 'query', 'name' => 'select * from items where id = ?', 'durationUs' => 200,
                 'attrs' => ['bindings' => [$i]]];
}
$batch = ['v' => 2, 'token' => \Quenlo\Monitor\Monitor::TOKEN, 'site' => 'blog',
          'execution' => ['id' => bin2hex(random_bytes(8)), 'source' => 'request',
                          'requestId' => (int) $_SERVER['HTTP_X_WYVEL_REQUEST'], 'name' => 'GET /x'],
          'events' => $events, 'end' => ['durationUs' => 900, 'status' => '200']];
file_get_contents('http://127.0.0.1:' . \Quenlo\Monitor\Monitor::PORT . '/v2/batch', false, stream_context_create(['http' =>
    ['method' => 'POST', 'header' => "Content-Type: application/json\r\n", 'content' => json_encode($batch)]]));
file_put_contents('php://stderr', 'canonical=true plan=pro password=hunter2 request_id=' . $_SERVER['HTTP_X_WYVEL_REQUEST'] . "\n");
header('Content-Type: text/html');
echo '<p>ok</p>';
)php";

// The body of `path` on blog.test, asked through the daemon's proxy.
std::string visit_blog(const TestDaemon& d, const std::string& path) {
    // Returns just what curl wrote to its output, so a visit that failed comes back without the
    // page, and the caller's comparison with the expected text catches it.
    const auto port = std::to_string(d.http_port());
    return run_child({{"/usr/bin/curl", "-sS", "--max-time", "30", "--resolve", "blog.test:" + port + ":127.0.0.1",
                       "http://blog.test:" + port + path},
                      {}},
                     40s)
        .out;
}

// What a client of the live stream and of the recent requests sees of each proxied request.
TEST(Monitor, EveryRecordedRequestIsALiveEventUntilRecordingStops) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write(sites / "blog" / "public" / "index.php", "<?php echo 'hi';");
    TestDaemon d({.config = "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(d.healthy());
    const auto port = std::to_string(d.http_port());
    // An ASSERT inside a lambda leaves the lambda and not the test. A wrong answer is therefore
    // recorded as a failure and the lines after the visit still run.
    auto visit = [&](const std::string& path) {
        auto got = run_child({{"/usr/bin/curl", "-sS", "--max-time", "30", "--resolve", "blog.test:" + port + ":127.0.0.1",
                               "http://blog.test:" + port + path},
                              {}},
                             40s);
        ASSERT_EQ(got.out, "hi") << got.err;
    };
    // Opened before the first visit and kept for the whole test, since the last check looks back
    // over everything it received.
    auto events = d.follow_events(120s);

    visit("/first");
    ASSERT_TRUE(events->wait_for_output("\"uri\":\"/first\"", 20s)) << events->out();
    const auto out = events->out();
    // Searches backwards from the address to the start of its own event, so that events which came
    // before don't disturb the check.
    const auto line = out.substr(out.rfind("event: request", out.find("\"uri\":\"/first\"")));
    EXPECT_TRUE(line.starts_with("event: request\ndata: {\"type\":\"request\",")) << line;

    // The answers' members come in byte order of their names, in the text as written.
    auto keys_of = [](const nlohmann::ordered_json& object) {
        // Works on the ordered type; with the plain one the names would come out sorted whatever
        // the daemon wrote.
        std::vector<std::string> keys;
        for (const auto& [key, value] : object.items()) keys.push_back(key);
        return keys;
    };
    auto listed = d.call("GET", "/v1/requests?site=blog");
    ASSERT_EQ(listed.status, 200);
    const auto list = nlohmann::ordered_json::parse(listed.body);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(keys_of(list[0]), (std::vector<std::string>{"durationMs", "id", "kind", "method", "site", "startedAtMs",
                                                          "status", "uri", "via"}));
    const auto detail = nlohmann::ordered_json::parse(
        d.call("GET", "/v1/requests/" + std::to_string(list[0]["id"].get<std::uint64_t>())).body);
    const auto detail_keys = keys_of(detail);
    EXPECT_TRUE(std::is_sorted(detail_keys.begin(), detail_keys.end())) << detail.dump();
    EXPECT_EQ(keys_of(detail["responseBody"]), (std::vector<std::string>{"size", "text", "truncated"}));
    // Ids are read as the path reader reads numbers.
    const auto id = std::to_string(list[0]["id"].get<std::uint64_t>());
    // One plus sign before a number is accepted and two aren't, as the calls to /v1/requests below
    // show. The poll is needed because the trace may be ready later than the request.
    EXPECT_TRUE(eventually([&] { return d.call("GET", "/v1/monitor/traces/+" + id).status == 200; }, 15s));
    // Its query is read before the trace is looked for: any text of `masked`, but only once.
    EXPECT_EQ(d.call("GET", "/v1/monitor/traces/" + id + "?masked=").status, 200);
    // Giving `masked` a second time is an error even though both values agree.
    const auto twice = d.call("GET", "/v1/monitor/traces/" + id + "?masked=true&masked=true");
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.body, R"({"error":"Failed to deserialize query string: duplicate field `masked`"})");
    EXPECT_EQ(d.call("GET", "/v1/requests/+" + id).status, 200);
    EXPECT_EQ(d.call("GET", "/v1/requests/++" + id).status, 400);

    ASSERT_EQ(d.call("POST", "/v1/requests/recording", R"({"enabled":false})").status, 200);
    visit("/unrecorded");
    ASSERT_EQ(d.call("POST", "/v1/requests/recording", R"({"enabled":true})").status, 200);
    visit("/again");
    // The visit after the switch serves as a marker. Once its event has arrived, the one for
    // /unrecorded would have come before it, so its absence means it wasn't sent.
    ASSERT_TRUE(events->wait_for_output("\"uri\":\"/again\"", 20s)) << events->out();
    EXPECT_EQ(events->out().find("/unrecorded"), std::string::npos) << events->out();
}

// One visit carries a password in its address, a token in a header and a password in the line the
// page writes to its error output. The test follows it through the API, the database and two
// restarts, checking that these are masked and that the five equal queries are found as one loop.
TEST(Monitor, AProxiedRequestIsKeptWithoutItsSecretsAndItsLoopIsFound) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write(sites / "blog" / "public" / "index.php", reporting_page);
    TestDaemon d({.config = "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(d.healthy());
    const auto port = std::to_string(d.http_port());
    auto visit = run_child({{"/usr/bin/curl", "-sS", "--max-time", "30", "-H", "Authorization: Bearer abc", "--resolve",
                             "blog.test:" + port + ":127.0.0.1", "http://blog.test:" + port + "/x?password=hunter2&page=2"},
                            {}},
                           40s);
    ASSERT_EQ(visit.out, "<p>ok</p>") << visit.err;

    json traces;
    ASSERT_TRUE(eventually(
        [&] {
            traces = json::parse(d.call("GET", "/v1/monitor/traces?limit=1").body, nullptr, false);
            return traces.is_array() && !traces.empty();
        },
        15s));
    std::vector<std::string> keys;
    // Sorted by the json type, so this is a check of which members there are and not of their
    // order.
    for (const auto& [key, value] : traces[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"durationMs", "exceptionGroup", "exceptions", "id", "kind", "method",
                                              "nPlusOne", "pageId", "path", "queries", "queryMs", "route", "shared",
                                              "site", "startedMs", "status"}));
    // The secret's value is masked and the rest of the query stays readable.
    EXPECT_EQ(traces[0]["path"], "/x?password=[masked]&page=2");
    // The number of loops, not of queries in them: five runs of one statement are one loop, while
    // queries below counts all five.
    EXPECT_EQ(traces[0]["nPlusOne"], 1) << traces.dump();
    EXPECT_EQ(traces[0]["queries"], 5);

    // The canonical line the page wrote to its output joins the trace, its secret masked.
    const auto id = traces[0]["id"].get<std::uint64_t>();
    json detail;
    EXPECT_TRUE(eventually(
        [&] {
            detail = json::parse(d.call("GET", "/v1/monitor/traces/" + std::to_string(id)).body, nullptr, false);
            // The page's line reaches the trace on a separate way from the batch, so the trace may
            // be there first without it. Its own names are put under "app.".
            return detail.is_object() && detail["fields"].contains("app.plan");
        },
        15s))
        << detail.dump();
    EXPECT_EQ(detail["fields"]["app.plan"], "pro");
    EXPECT_EQ(detail["fields"]["app.password"], "[masked]");
    // A GET without a body is told as null.
    EXPECT_EQ(detail["http"]["requestBody"], nullptr);
    // The first half of a traceId is the same for these traces; the second is made from the
    // request's id, as the test of the queued job checks in full.
    EXPECT_EQ(detail.value("traceId", "").substr(0, 16), "777976656c000000") << detail.dump();
    EXPECT_TRUE(detail.contains("vitals"));

    json groups;
    EXPECT_TRUE(eventually(
        [&] {
            groups = json::parse(d.call("GET", "/v1/monitor/groups/routes").body, nullptr, false);
            return groups.is_array() && !groups.empty();
        },
        15s));
    ASSERT_EQ(groups.size(), 1u) << groups.dump();
    // The route leaves out the query, so visits to other pages of /x would fall into the same
    // group.
    EXPECT_EQ(groups[0]["key"], "GET /x");
    // The one answer, a 200, is counted in the first of the four places.
    EXPECT_EQ(groups[0]["hours"][0]["statuses"], json({1, 0, 0, 0}));
    const auto queries = json::parse(d.call("GET", "/v1/monitor/groups/queries?site=blog").body);
    ASSERT_EQ(queries.size(), 1u) << queries.dump();
    EXPECT_EQ(queries[0]["count"], 5);
    EXPECT_EQ(queries[0]["extra"], 1);
    const auto dependencies = json::parse(d.call("GET", "/v1/monitor/groups/dependencies").body);
    ASSERT_EQ(dependencies.size(), 1u) << dependencies.dump();
    // The queries appear a second time as calls to something the site depends on, with the same
    // count of five.
    EXPECT_EQ(dependencies[0]["detail"], "database");
    EXPECT_EQ(dependencies[0]["count"], 5);
    const auto overview = json::parse(d.call("GET", "/v1/monitor/overview").body);
    ASSERT_EQ(overview["sites"].size(), 1u) << overview.dump();
    EXPECT_EQ(overview["sites"][0]["count"], 1);
    EXPECT_EQ(overview["sites"][0]["hours"].size(), 24u);
    EXPECT_EQ(overview["sites"][0]["slowestRoute"][0], "GET /x");
    ASSERT_EQ(overview["nPlusOne"].size(), 1u);
    EXPECT_EQ(overview["nPlusOne"][0]["id"], id);

    // Parsed with the ordered type, because here the members come in an order of their own:
    // request, dumps, mail, trace.
    const auto caused =
        nlohmann::ordered_json::parse(d.call("GET", "/v1/requests/" + std::to_string(id) + "/caused").body);
    std::vector<std::string> members;
    for (const auto& [key, value] : caused.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"request", "dumps", "mail", "trace"})) << caused.dump();
    EXPECT_EQ(caused["trace"]["id"], id);
    const auto sources = json::parse(d.call("GET", "/v1/logs/sources").body);
    ASSERT_TRUE(sources.is_array() && !sources.empty()) << sources.dump();
    const auto detailed = json::parse(d.call("GET", "/v1/logs/sources?detail=1").body);
    ASSERT_EQ(detailed.size(), sources.size());
    // Without detail a source is just its id; with it, an object that holds the id. Both lists
    // have the same order.
    EXPECT_EQ(detailed[0]["id"], sources[0]);
    EXPECT_GT(detailed[0]["lastAtMs"], 0);

    // Read from the database: masking must happen before the row is saved, not when it's shown.
    EXPECT_EQ(sqlite(d, "select path from traces"), "/x?password=[masked]&page=2");
    const auto headers = json::parse(sqlite(d, "select request_headers from trace_http"));
    bool masked = false;
    // The name of the header is accepted in either spelling; what matters is that its value was
    // masked.
    for (const auto& pair : headers) masked = masked || (pair[0] == "authorization" && pair[1] == "[masked]") ||
                                              (pair[0] == "Authorization" && pair[1] == "[masked]");
    EXPECT_TRUE(masked) << headers.dump();
    d.stop();
    // With the daemon stopped, the whole database is written out as text and searched, so the
    // password would be found in whichever table or column it had ended up.
    auto dump = run_child({{"/usr/bin/sqlite3", (d.home() / "db" / "monitor.db").string(), ".dump"}, {}}, 20s);
    EXPECT_EQ(dump.out.find("hunter2"), std::string::npos);
    EXPECT_NE(dump.out.find("[masked]"), std::string::npos);

    // A second daemon over the same home has nothing in memory, so what it answers was read from
    // the history.
    TestDaemon again({.home = d.home()});
    ASSERT_TRUE(again.healthy());
    const auto canonical = again.call("GET", "/v1/monitor/canonical?format=logfmt");
    EXPECT_EQ(canonical.status, 200);
    EXPECT_NE(canonical.body.find("db.n_plus_one=1"), std::string::npos) << canonical.body;
    EXPECT_NE(canonical.body.find("app.plan=pro"), std::string::npos) << canonical.body;
    // The filter is app.plan=free in encoded form. The page said pro, so nothing may match.
    const auto filtered = again.call("GET", "/v1/monitor/canonical?q=app.plan%3Dfree");
    EXPECT_EQ(filtered.body, "[]");
    // Narrowed by its status and duration columns and by the fields its row names, the line is found.
    for (const std::string q : {"status%3C300", "app.plan%3Dpro%20ms%3E%3D0"}) {
        // Decoded, the two filters are status<300 and app.plan=pro ms>=0; in the second a space
        // joins two conditions that must both hold.
        const auto found = json::parse(again.call("GET", "/v1/monitor/canonical?q=" + q).body);
        ASSERT_EQ(found.size(), 1u) << q << " " << found.dump();
        EXPECT_EQ(found[0]["id"], id);
    }
    EXPECT_EQ(again.call("GET", "/v1/monitor/canonical?q=status%3E%3D500").body, "[]");

    // Clearing the requests clears the Monitor's records and the traffic counts of the site too.
    auto requests_hour = [&](TestDaemon& daemon) {
        return json::parse(daemon.call("GET", "/v1/sites/blog/overview").body)["stats"]["requestsHour"];
    };
    // The count survived the restart. Checking it first gives the 0 after the deletion its
    // meaning.
    EXPECT_EQ(requests_hour(again), 1);
    EXPECT_EQ(again.call("DELETE", "/v1/requests?site=blog").body, R"({"ok":true})");
    EXPECT_EQ(requests_hour(again), 0);
    EXPECT_EQ(json::parse(again.call("GET", "/v1/monitor/traces").body), json::array());
    EXPECT_EQ(json::parse(again.call("GET", "/v1/monitor/groups/routes").body), json::array());
    again.stop();
    // A third start shows that the deletion was saved too: counts removed just from memory would
    // be back.
    TestDaemon third({.home = d.home()});
    ASSERT_TRUE(third.healthy());
    EXPECT_EQ(requests_hour(third), 0);
}

// The data of the event named `name` that holds `part`, from a followed event stream.
json event_with(const std::string& stream, const std::string& name, const std::string& part) {
    // The stream is plain text with an event line directly followed by its data line, and this is
    // the text between the name and the data.
    const std::string head = "event: " + name + "\ndata: ";
    // Goes on to the next event of that name as long as the line doesn't hold `part`, so the first
    // match in the order of arrival is returned.
    for (auto at = stream.find(head); at != std::string::npos; at = stream.find(head, at + 1)) {
        const auto start = at + head.size();
        const auto line = stream.substr(start, stream.find('\n', start) - start);
        if (line.find(part) != std::string::npos) return json::parse(line, nullptr, false);
    }
    // Null stands for not found yet, which is what the polls wait to see end.
    return nullptr;
}

// What assembly announces as it goes: a page's trace with its canonical line, then a job that
// the page queued, which names the page, has a canonical line of its own and shows in the page's
// trace while that is open. The trace's id is the one the proxy handed the app.
// What a site's own requests tell the user: a slow route, a loop of queries, an exception the site
// hadn't thrown before (once, however often it comes back) and a job that failed.
constexpr const char* troubled_page = R"php(<?php
$path = strtok($_SERVER['REQUEST_URI'], '?');
if ($path === '/slow') usleep(1100000);
if ($path === '/boom') throw new RuntimeException('kaboom');
echo 'ok';
)php";

// Four visits, one for each kind of trouble and one without, then a repeated exception and a
// failed job. Texts are matched in part where they hold a duration or a class name, and each
// notification must lead to the trace or execution it's about.
TEST(Monitor, SlowRoutesLoopsNewExceptionsAndFailedJobsAreNotified) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write(sites / "blog" / "public" / "index.php", troubled_page);
    write(sites / "blog" / "public" / "loop.php", reporting_page);
    TestDaemon d({.config = "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(d.healthy());
    const auto token = agent_token(d);
    auto visit = [&](const std::string& path) { visit_blog(d, path); };
    // Gives the first notification whose text holds `part`, or null when there is none, so it can
    // be polled as well as used to show that nothing was raised.
    auto with_text = [&](const std::string& part) {
        const auto listed = json::parse(d.call("GET", "/v1/notifications").body);
        for (const auto& item : listed["items"])
            if (item["text"].get<std::string>().find(part) != std::string::npos) return item;
        return json();
    };
    // Traces are listed once the history has saved them, which may come after their notification.
    auto trace_of = [&](const std::string& path) {
        // Starts as an empty object and not as null, so that the caller can still ask it for a
        // member after a timeout.
        json found = json::object();
        EXPECT_TRUE(eventually(
            [&] {
                for (const auto& t : json::parse(d.call("GET", "/v1/monitor/traces?site=blog").body))
                    if (t["path"] == path) found = t;
                return found.contains("id");
            },
            20s))
            << "no trace of " << path;
        return found;
    };
    // Dumping the id turns the number into text without quotes: 12 gives "trace:12".
    auto target_of = [&](const std::string& path) { return "trace:" + trace_of(path).value("id", json()).dump(); };
    for (const auto* path : {"/slow", "/boom", "/loop.php", "/fine"}) visit(path);

    json slow, boom, loop;
    ASSERT_TRUE(eventually(
        [&] {
            slow = with_text("GET /slow on blog.test took ");
            boom = with_text("blog.test threw a new RuntimeException: ");
            loop = with_text(" on blog.test ran a query on ");
            return !slow.is_null() && !boom.is_null() && !loop.is_null();
        },
        20s))
        << d.call("GET", "/v1/notifications").body;
    // The page sleeps for 1.1 seconds, so the time is told in seconds. Its exact value varies,
    // which is why just the end of the sentence is compared.
    EXPECT_TRUE(slow["text"].get<std::string>().ends_with(" s. Open its trace to see where the time went.")) << slow;
    EXPECT_EQ(slow["category"], "monitor");
    EXPECT_EQ(slow["lamp"], "warn");
    EXPECT_EQ(slow["actions"][0]["target"], target_of("/slow"));
    EXPECT_NE(boom["text"].get<std::string>().find("kaboom"), std::string::npos) << boom;
    EXPECT_TRUE(boom["text"].get<std::string>().ends_with(". Open its trace to see where.")) << boom;
    EXPECT_EQ(boom["lamp"], "fail");
    EXPECT_EQ(boom["actions"][0]["target"], target_of("/boom"));
    const auto looped = trace_of("/loop.php");
    // The route is taken from the trace, so the check holds whatever route the daemon gives a
    // script asked for by its file name.
    EXPECT_EQ(loop["text"], "GET " + looped.value("route", "") +
                                " on blog.test ran a query on items 5 times. Open its trace to see the N+1.");
    EXPECT_EQ(loop["actions"][0]["target"], target_of("/loop.php"));
    // The visit to /fine is the control: it neither waited, looped nor threw.
    EXPECT_TRUE(with_text("GET /fine").is_null());

    // The same exception again is no longer new; a failed job is told with the name it ran as.
    visit("/boom");
    // A job has no proxied request here, so its notification must point to the execution by the id
    // given in this batch.
    const json failed = {{"v", 2},
                         {"token", token},
                         {"site", "blog"},
                         {"execution", {{"id", "00000000000000f1"}, {"source", "job"}, {"name", "SendInvoice"}}},
                         {"events", json::array()},
                         {"end", {{"durationUs", 1500}, {"status", "failed"}}}};
    ASSERT_EQ(post_batch(d.dumps_port(), failed.dump()).status, 204);
    json job;
    // The condition stores what it found, so the checks below use the same item that ended the
    // wait.
    ASSERT_TRUE(eventually([&] { return !(job = with_text("SendInvoice failed")).is_null(); }, 20s))
        << d.call("GET", "/v1/notifications").body;
    EXPECT_EQ(job["text"], "SendInvoice failed on blog.test. Open it to see the exception.");
    EXPECT_EQ(job["actions"][0]["target"], "execution:00000000000000f1");
    // Five traces are the four visits and the second one to /boom. Without this wait the count
    // below could be read before the repeated exception was dealt with.
    ASSERT_TRUE(eventually([&] { return json::parse(d.call("GET", "/v1/monitor/traces?site=blog").body).size() >= 5; }, 20s));
    EXPECT_EQ(with_text("blog.test threw a new RuntimeException: ")["count"], 1);
}

TEST(Monitor, AssembledWorkIsAnnouncedAndAQueuedJobJoinsItsPagesTrace) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write(sites / "shop" / "public" / "index.php", "<?php echo 'ok';");
    TestDaemon d({.config = "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(d.healthy());
    const auto token = agent_token(d);
    // Followed before the visit, because the checks look for the events of the page as well as of
    // the job.
    auto events = d.follow_events(60s);
    const auto port = std::to_string(d.http_port());
    auto visit = run_child({{"/usr/bin/curl", "-sS", "--max-time", "30", "--resolve", "shop.test:" + port + ":127.0.0.1",
                             "http://shop.test:" + port + "/"},
                            {}},
                           40s);
    ASSERT_EQ(visit.out, "ok") << visit.err;

    json traces;
    ASSERT_TRUE(eventually(
        [&] {
            traces = json::parse(d.call("GET", "/v1/monitor/traces?source=live").body, nullptr, false);
            return traces.is_array() && !traces.empty();
        },
        15s));
    // The same id ties the parts together: it's the trace's, it appears in the canonical event,
    // and the job names it as its origin.
    const auto id = traces[0]["id"].get<std::uint64_t>();
    const auto id_text = std::to_string(id);
    json page;
    ASSERT_TRUE(eventually([&] { return !(page = event_with(events->out(), "canonical", "\"id\":" + id_text)).is_null(); }, 15s))
        << events->out();
    EXPECT_EQ(page["fields"]["kind"], "page") << page.dump();
    EXPECT_EQ(page["fields"]["http.route"], "/") << page.dump();
    auto detail = json::parse(d.call("GET", "/v1/monitor/traces/" + id_text).body, nullptr, false);
    ASSERT_TRUE(detail.is_object()) << detail.dump();
    char trace_id[33];
    // 16 fixed characters and the id as 16 hexadecimal digits, padded with zeros, make 32, and the
    // buffer has one more for the end of the string. An id of 255 ends in 00000000000000ff.
    std::snprintf(trace_id, sizeof trace_id, "777976656c000000%016llx", static_cast<unsigned long long>(id));
    EXPECT_EQ(detail["traceId"], trace_id) << detail.dump();

    // originRequestId is what makes this job part of the page's trace.
    json job = {{"v", 2},
                {"token", token},
                {"site", "shop"},
                {"execution", {{"id", "fedcba9876543210"}, {"source", "job"}, {"name", "SendInvoice"}, {"originRequestId", id}}},
                {"events", json::array({{{"kind", "query"}, {"name", "select 1"}, {"durationUs", 2000}}})},
                {"end", {{"durationUs", 12345}, {"status", "processed"}}}};
    ASSERT_EQ(post_batch(d.dumps_port(), job.dump()).status, 204);
    json done, line;
    ASSERT_TRUE(eventually([&] { return !(done = event_with(events->out(), "execution", "fedcba9876543210")).is_null(); }, 15s))
        << events->out();
    // The notice that the job is done carries the id of the trace it joined, so a screen showing
    // that trace knows it has changed.
    EXPECT_EQ(done["trace"], id) << done.dump();
    line = event_with(events->out(), "canonical", "fedcba9876543210");
    ASSERT_TRUE(line.is_object()) << events->out();
    // The whole object is compared, with the time copied from the answer since it can't be
    // foretold. 12345 microseconds come out as 12.3 ms, to one decimal place.
    EXPECT_EQ(line["fields"], json({{"at", line["fields"]["at"]},
                                    {"db.queries", 1},
                                    {"duration_ms", 12.3},
                                    {"id", "fedcba9876543210"},
                                    {"kind", "job"},
                                    {"name", "SendInvoice"},
                                    {"origin_request", id},
                                    {"site", "shop"},
                                    {"status", "processed"}}));
    // Its line goes out before the notice that it's done.
    const auto stream = events->out();
    // Compares where the two stand in the received text, and so the order in which they were sent.
    EXPECT_LT(stream.find("\"kind\":\"job\""), stream.find("event: execution")) << stream;
    detail = json::parse(d.call("GET", "/v1/monitor/traces/" + id_text).body, nullptr, false);
    std::vector<std::string> sources;
    for (const auto& e : detail["executions"]) sources.push_back(e["source"]);
    // The page's own request comes first and the job it queued after it.
    EXPECT_EQ(sources, (std::vector<std::string>{"request", "job"})) << detail.dump();
}

// Established connections on 127.0.0.1 whose far end is `port`.
int connections_to(std::uint16_t port) {
    // The kernel's table of IPv4 sockets, read at the moment of the call; a connection already
    // closed again isn't counted as established.
    std::ifstream in("/proc/net/tcp");
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    int n = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        // Addresses are written as address:port in hexadecimal, so a far end of 0100007F:1F90 is
        // port 8080. State 01 is an established connection. Looking at the far end counts the
        // clients' side and not the collector's own end of the same connection.
        if (colon != std::string::npos && state == "01" && std::stoul(remote.substr(colon + 1), nullptr, 16) == port) ++n;
    }
    return n;
}

// While requests aren't recorded PHP runs no hook of the agent: no connection to the collector, no
// trace or execution saved, only dump() still reaching the Dumps screen. Switched on, the next
// request is recorded; with dumps off too, php.ini names no agent at all.
TEST(Monitor, WhileRecordingIsOffPhpRunsNoAgentAndNothingIsSaved) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // Three pages: a plain one, one that dumps a value, and one that prints which file PHP was
    // told to load before it.
    write(sites / "blog" / "index.php", "<?php echo 'hi';");
    write(sites / "blog" / "dump.php", "<?php dump('seen'); echo 'dumped';");
    write(sites / "blog" / "agent.php", "<?php echo '[', ini_get('auto_prepend_file'), ']';");
    const auto parked = "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() + "]\n";
    TestDaemon d({.config = "record_requests = false\n" + parked});
    ASSERT_TRUE(d.healthy());
    collector_port(d);
    auto visit = [&](const std::string& path) { return visit_blog(d, path); };
    // Several visits, so that a worker which answered before would also have had its chance to
    // connect.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(visit("/"), "hi");
    // A worker's agent would have posted before its answer ended.
    EXPECT_EQ(connections_to(d.dumps_port()), 0);
    ASSERT_TRUE(visit("/dump.php").ends_with("dumped"));
    // A finished job would be listed at once were it taken; its dump shows the batch was read.
    auto job = job_batch(agent_token(d), 0, true);
    // A dump is put into the finished job because dumps are still taken while recording is off,
    // and its arrival can be waited for.
    job["events"].push_back({{"kind", "dump"}, {"attrs", {{"values", {"from a job"}}}}});
    EXPECT_EQ(post_batch(d.dumps_port(), job.dump()).status, 204);
    json dumps;
    EXPECT_TRUE(eventually(
        [&] {
            dumps = json::parse(d.call("GET", "/v1/dumps").body, nullptr, false);
            // One dump from the page and one from the job. Once both are listed, an empty list of
            // executions means that the job wasn't kept.
            return dumps.is_array() && dumps.size() == 2;
        },
        20s))
        << dumps.dump();
    EXPECT_EQ(json::parse(d.call("GET", "/v1/monitor/executions?source=job").body), json::array());

    EXPECT_EQ(d.call("POST", "/v1/requests/recording", R"({"enabled":true})").status, 200);
    ASSERT_EQ(visit("/?on"), "hi");
    json traces;
    EXPECT_TRUE(eventually(
        [&] {
            traces = json::parse(d.call("GET", "/v1/monitor/traces?limit=20").body, nullptr, false);
            return traces.is_array() && !traces.empty();
        },
        20s));
    // Exactly one: the five visits made while recording was off mustn't turn up now that it's on.
    EXPECT_EQ(traces.size(), 1u) << traces.dump();

    // A daemon of its own beside the first, with both switches off from the start.
    TestDaemon quiet({.config = "record_requests = false\ncapture_dumps = false\n" + parked});
    ASSERT_TRUE(quiet.healthy());
    collector_port(quiet);
    EXPECT_FALSE(fs::exists(quiet.home() / "generated" / "php" / "wyvel-prepend.php"));
    // The page prints the setting between brackets, so an empty pair means that PHP loads no file
    // first.
    EXPECT_EQ(visit_blog(quiet, "/agent.php"), "[]");
}

// The agent of a PHP worker sends each request's trace as a datagram and keeps no connection;
// without the socket it posts over the one connection it keeps.
TEST(Monitor, ThePhpAgentReportsEachRequestByDatagramOrOverAKeptConnection) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cgi and php8.2-cli are missing";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // An answer of 201 instead of the usual 200, so that the status in the trace can be told from
    // a default.
    write(sites / "blog" / "index.php", "<?php http_response_code(201); echo 'hi';");
    TestDaemon d({.config = "php_version = \"8.2\"\nparked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(d.healthy());
    const auto port = std::to_string(d.http_port());
    constexpr int visits = 6;
    for (int i = 0; i < visits; ++i) {
        auto visit = run_child({{"/usr/bin/curl", "-sS", "--max-time", "30", "--resolve", "blog.test:" + port + ":127.0.0.1",
                                 "http://blog.test:" + port + "/p" + std::to_string(i)},
                                {}},
                               40s);
        ASSERT_EQ(visit.out, "hi") << visit.err;
    }
    // Each trace holds what the agent measured: its memory and the page's status.
    json traces;
    EXPECT_TRUE(eventually(
        [&] {
            traces = json::parse(d.call("GET", "/v1/monitor/traces?limit=20").body, nullptr, false);
            // The count must be exact: one trace for each visit, none missing and none double.
            if (!traces.is_array() || traces.size() != visits) return false;
            for (const auto& t : traces) {
                auto detail = json::parse(d.call("GET", "/v1/monitor/traces/" + std::to_string(t["id"].get<std::uint64_t>())).body,
                                          nullptr, false);
                // A trace can be listed before the agent's part has joined it. The memory is
                // measured inside PHP, so its presence shows that the report arrived.
                if (!detail.is_object() || !detail["fields"].contains("memory_kb")) return false;
            }
            return true;
        },
        20s))
        << traces.dump();
    for (const auto& t : traces) EXPECT_EQ(t["status"], 201) << t.dump();
    // The reports came in and still no connection is open, which leaves the datagrams as their
    // way.
    EXPECT_EQ(connections_to(d.dumps_port()), 0);

    // A kept connection that went bad costs no report: the next goes over a new one.
    for (const auto& entry : fs::directory_iterator(d.home() / "generated" / "php"))
        if (entry.path().extension() == ".sock") fs::remove(entry.path());
    // The first command is reported over a persistent connection. The script then opens the same
    // address with the persistent flag, which hands it that very connection, and shuts it down.
    // The second report finds it dead and has to open another.
    write(work.path() / "twice.php", R"php(<?php
use Quenlo\Monitor\Monitor;
Monitor::begin('command', 'first');
Monitor::end('0');
$kept = stream_socket_client('tcp://127.0.0.1:' . \Quenlo\Monitor\Monitor::PORT, $no, $error, 1,
                             STREAM_CLIENT_CONNECT | STREAM_CLIENT_PERSISTENT);
stream_socket_shutdown($kept, STREAM_SHUT_RDWR);
Monitor::begin('command', 'second');
Monitor::end('0');
)php");
    const auto prepend = (d.home() / "generated" / "php" / "wyvel-prepend.php").string();
    // Run from the command line, so the agent is loaded here by an explicit setting instead of the
    // daemon's php.ini. Without it the script wouldn't know the Monitor class.
    auto run = run_child({{"/usr/bin/php8.2", "-d", "auto_prepend_file=" + prepend, (work.path() / "twice.php").string()}, {}},
                         40s);
    ASSERT_EQ(run.status, 0) << run.err;
    json commands;
    EXPECT_TRUE(eventually(
        [&] {
            commands = json::parse(d.call("GET", "/v1/monitor/executions?source=command").body, nullptr, false);
            // Both commands must arrive: the one before the connection was broken and the one
            // after.
            return commands.is_array() && commands.size() == 2;
        },
        20s))
        << commands.dump();
}

// After a burst the live records are kept compact until asked for: the screens' routes answer
// with the same requests, details and bodies as before.
TEST(Monitor, AfterABurstTheLiveRecordsAnswerAsBefore) {
    // Answers are taken right after 1100 requests and asked for again once the daemon has said
    // that its records rest. They must be the same, though they now have to be restored first.
    TempFolder work;
    const auto sites = work.path() / "Sites";
    std::string page = "<html><head><title>rows</title></head><body>\n";
    // 300 numbered rows, 0 to 299. Finding the last of them in the kept answer further down shows
    // that the body wasn't cut short.
    for (int i = 0; i < 300; ++i) page += "<p>row " + std::to_string(i) + " of the table</p>\n";
    page += "</body></html>\n";
    write(sites / "shop" / "index.html", page);
    // The log level is raised because the test waits for a line of the daemon's log to know when
    // the records have been made compact.
    TestDaemon d({.env = {{"WYVEL_LOG", "debug"}}, .config = "parked = [" + json(sites.string()).dump() + "]\n"});
    ASSERT_TRUE(d.healthy());
    const auto port = std::to_string(d.http_port());
    // More than the writer saves before it gives memory back, over one connection.
    auto burst = run_child({{"/usr/bin/curl", "-sS", "-o", "/dev/null", "--max-time", "150", "--resolve",
                             "shop.test:" + port + ":127.0.0.1", "http://shop.test:" + port + "/?n=[1-1100]"},
                            {}},
                           160s);
    // With -sS curl stays silent unless a transfer fails, so an empty error output stands for 1100
    // good transfers.
    ASSERT_EQ(burst.err, "");

    json listed;
    ASSERT_TRUE(eventually(
        [&] {
            listed = json::parse(d.call("GET", "/v1/requests?limit=3").body, nullptr, false);
            // The newest request comes first. Seeing n=1100 at the top means that the burst has
            // been taken in to its end and that the list won't shift any more between the two
            // readings.
            return listed.is_array() && listed.size() == 3 && listed[0]["uri"] == "/?n=1100";
        },
        30s))
        << listed.dump();
    const auto id = std::to_string(listed[0]["id"].get<std::uint64_t>());
    std::string trace;
    ASSERT_TRUE(eventually(
        [&] {
            auto answer = d.call("GET", "/v1/monitor/traces/" + id);
            // Kept as text and not parsed, so that the later comparison covers each byte of the
            // answer, the order of its members included.
            trace = answer.body;
            return answer.status == 200;
        },
        30s));
    // Taken before the wait for the records to rest, as the reference for the comparisons after
    // it.
    const auto request = d.call("GET", "/v1/requests/" + id).body;
    const auto traces = d.call("GET", "/v1/monitor/traces?source=live&limit=5").body;
    EXPECT_NE(json::parse(request)["responseBody"]["text"].get<std::string>().find("row 299 of the table"),
              std::string::npos);

    // Nothing is asked of the daemon during this wait, so that the records are left alone long
    // enough to be made compact.
    ASSERT_TRUE(d.process().wait_for_output("the Monitor's live records rest", 60s));
    EXPECT_EQ(json::parse(d.call("GET", "/v1/requests?limit=3").body), listed);
    EXPECT_EQ(d.call("GET", "/v1/requests/" + id).body, request);
    EXPECT_EQ(d.call("GET", "/v1/monitor/traces/" + id).body, trace);
    EXPECT_EQ(d.call("GET", "/v1/monitor/traces?source=live&limit=5").body, traces);
    // This answer is asked for the first time now, so there's no earlier text of it to compare.
    // Its trace must hold the same answer body as the one read before the rest.
    const auto caused = json::parse(d.call("GET", "/v1/requests/" + id + "/caused").body);
    EXPECT_EQ(caused["trace"]["http"]["responseBody"], json::parse(trace)["http"]["responseBody"]);
}

} // namespace
} // namespace wyvel::e2e
