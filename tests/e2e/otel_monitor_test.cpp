// Process sites in the request monitor as their developers meet it: the OpenTelemetry endpoint's
// answers, a trace exported as JSON and by the SDK's protobuf exporter, and real Node, Flask and
// Sinatra sites whose requests reach the monitor through their exporter and their agent.
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/mariadb_service.hpp"
#include "tests/support/site_monitor.hpp"
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

constexpr const char* curl_program = "/usr/bin/curl";
// The Node tests link this folder's node_modules into the sites they create instead of installing
// packages, and skip themselves when the package they need isn't there.
const fs::path node_fixture = fs::path(E2E_SOURCE_DIR) / "fixtures" / "node_otel";

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The port is read from the daemon's state, but only after the log line says the endpoint listens.
// Parsing is told not to throw: an unreadable answer becomes a discarded value, which isn't an
// object, and gives 0, as does a state without otlpPort. The wait only records a failure and goes
// on, so callers assert that the port isn't 0 before they send anything.
std::uint16_t otlp_port(TestDaemon& d) {
    EXPECT_TRUE(d.process().wait_for_output("OpenTelemetry endpoint listening", 20s));
    auto state = json::parse(d.call("GET", "/v1/state").body, nullptr, false);
    return state.is_object() ? state.value("otlpPort", std::uint16_t{0}) : 0;
}

// Status stays 0 when curl got no HTTP answer: it then prints 000 as the code, or nothing that can
// be cut into body and tail. A comparison with an expected status fails in both cases without a
// separate check.
struct Answer {
    int status = 0;
    std::string content_type;
    std::string body;
};

// One request to the endpoint; `headers` as curl takes them, the body from a file when given.
Answer send(std::uint16_t port, const std::string& method, const std::string& path, std::vector<std::string> headers,
            const std::optional<fs::path>& body) {
    // Curl prints the body to standard output and then the -w text, which starts with a newline of
    // its own. That newline is what the body and the status are told apart by further down.
    std::vector<std::string> argv{curl_program, "-sS", "--max-time", "60", "-X", method, "-o", "-", "-w",
                                  "\n%{http_code} %{content_type}"};
    // A header given as a name and a bare colon, such as "content-type:", makes curl leave that
    // header out. The protobuf cases need this, because curl would otherwise label a posted body
    // as a form.
    for (auto& h : headers) argv.insert(argv.end(), {"-H", std::move(h)});
    // With --data-binary the file goes out unchanged, while curl's plain --data would strip the
    // line breaks from it.
    if (body) argv.insert(argv.end(), {"--data-binary", "@" + body->string()});
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    // The child gets longer than curl's own limit of 60 seconds, so a request that hangs ends with
    // curl's error rather than with a killed process.
    auto run = run_child({std::move(argv), {}}, 90s);
    Answer a;
    // The last newline is the one from -w, since the status and content type after it hold none,
    // while the body may have several. For the output "{}", newline, "200 application/json" the
    // cut is at 2: the body is "{}" and the tail yields 200 and application/json.
    const auto cut = run.out.rfind('\n');
    if (cut == std::string::npos) return a;
    a.body = run.out.substr(0, cut);
    std::istringstream tail(run.out.substr(cut + 1));
    // Reading stops at white space, so a content type with parameters after a space would keep
    // only its first part. An answer without a content type leaves the member empty.
    tail >> a.status >> a.content_type;
    return a;
}

// A member's text; empty when it is missing or not a string (the history writes absent ones as null).
std::string text_of(const json& object, const char* key) {
    // The json library's value() falls back to its default only when the key is absent; a key that
    // is there as null would make it throw. Looking the member up first covers both, and on
    // something that isn't an object find() gives end(), so an event that wasn't found reads as
    // empty text too.
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only lower case digits pass, so an id or fingerprint written in upper case counts as a failure,
// as does one of another length.
bool is_hex(const std::string& text, std::size_t size) {
    return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A trace the way a Node app's SDK sends it: a server span for the route and a query below it.
const std::string orders_trace = R"({"resourceSpans":[{"resource":{"attributes":[
    {"key":"service.name","value":{"stringValue":"shop"}},
    {"key":"telemetry.sdk.language","value":{"stringValue":"nodejs"}}]},
  "scopeSpans":[{"spans":[
    {"traceId":"5b8efff798038103d269b633813fc60c","spanId":"eee19b7ec3c1b174","parentSpanId":"eee19b7ec3c1b173",
     "name":"SELECT","kind":3,"startTimeUnixNano":"1700000000001000000","endTimeUnixNano":"1700000000003000000",
     "attributes":[{"key":"db.system.name","value":{"stringValue":"postgresql"}},
                   {"key":"db.query.text","value":{"stringValue":"SELECT * FROM orders WHERE id = $1"}}]},
    {"traceId":"5b8efff798038103d269b633813fc60c","spanId":"eee19b7ec3c1b173","name":"GET","kind":2,
     "startTimeUnixNano":"1700000000000000000","endTimeUnixNano":"1700000000005000000",
     "attributes":[{"key":"http.request.method","value":{"stringValue":"GET"}},
                   {"key":"http.route","value":{"stringValue":"/orders/{id}"}},
                   {"key":"http.response.status_code","value":{"intValue":"200"}}]}]}]}]})";

// One table drives the test: each row is a request, the answer's status and type, and its text.
// The rows that expect a 400 or 415 carry the right token, because a bad one is answered 401 and
// would hide the refusal they are about. After the table the history is read back, then a wrong
// method and an inflating body are tried.
TEST(OtelEndpoint, AnswersInTheFormOfTheRequestAndRefusesWhatItCantTake) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    const auto token = monitor_token(d);
    const auto port = otlp_port(d);
    ASSERT_NE(port, 0);
    TempFolder files;
    // An object without members is an export with no spans, so it is enough to test the token. The
    // zero-byte file below is also a complete protobuf message with nothing set, but it isn't
    // JSON, which is why the same file gets 200 in one row and 400 in another.
    write(files.path() / "empty.json", "{}");
    write(files.path() / "empty", "");
    const std::string json_type = "content-type: application/json";

    // This body is plain JSON that would be taken if its br label were ignored. It makes the 415,
    // and the empty history checked after the loop, evidence that the header was heeded.
    write(files.path() / "trace.json", orders_trace);
    const std::string br_refused = "The body's Content-Encoding \"br\" isn't one this endpoint reads. Send the export "
                                   "uncompressed or with gzip.";

    // A refusal with a reason answers an OTLP Status: in JSON, or in protobuf holding the same text.
    const struct {
        // Used to label failures, but also compared in the loop to choose the path, so the row
        // "metrics are dropped" can't be renamed on its own.
        std::string name;
        std::string method;
        std::vector<std::string> headers;
        std::optional<fs::path> body;
        int status;
        std::string content_type;
        std::string answer;  // exactly, or the reason's beginning
    } cases[] = {
        {"a wrong token", "POST", {json_type, "x-wyvel-token: bad"}, files.path() / "empty.json", 401, "application/json", "{}"},
        {"the right token", "POST", {json_type, "x-wyvel-token: " + token}, files.path() / "empty.json", 200, "application/json", "{}"},
        {"protobuf, empty", "POST", {"content-type:", "x-wyvel-token: " + token}, files.path() / "empty", 200,
         "application/x-protobuf", ""},
        {"not JSON", "POST", {json_type, "x-wyvel-token: " + token}, files.path() / "empty", 400, "application/json",
         "The traces export doesn't read as OTLP JSON: "},
        {"metrics are dropped", "POST", {json_type, "x-wyvel-token: " + token}, files.path() / "empty", 200, "application/json", "{}"},
        {"a plain body said to be br", "POST", {json_type, "content-encoding: br", "x-wyvel-token: " + token},
         files.path() / "trace.json", 415, "application/json", br_refused},
        {"protobuf said to be br", "POST", {"content-type:", "content-encoding: br", "x-wyvel-token: " + token},
         files.path() / "empty", 415, "application/x-protobuf", br_refused},
    };
    for (const auto& c : cases) {
        // The metrics row posts the empty file labelled as JSON. The traces path answers those
        // same bytes with 400, so a 200 here shows that metrics are accepted without being parsed.
        const auto path = c.name == "metrics are dropped" ? "/v1/metrics" : "/v1/traces";
        const auto a = send(port, c.method, path, c.headers, c.body);
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.content_type, c.content_type) << c.name;
        // A success and a 401 have a fixed body and are compared whole; a 401 is an empty object
        // with no reason in it. Other refusals go to the branches below, where only the beginning
        // of the reason, or its presence, is asked for.
        if (a.status < 400 || a.status == 401) {
            EXPECT_EQ(a.body, c.answer) << c.name;
        } else if (c.content_type == "application/json") {
            const auto status = json::parse(a.body, nullptr, false);
            // The code in an OTLP Status is a gRPC code, where 3 is INVALID_ARGUMENT. The 415 rows
            // expect it as well as the 400, so the HTTP status is what tells them apart.
            EXPECT_EQ(status.value("code", 0), 3) << a.body;
            // Only the beginning is compared, because the JSON parser's own account of the error
            // follows the fixed words in the "not JSON" row.
            EXPECT_TRUE(status.value("message", "").starts_with(c.answer)) << c.name << ": " << a.body;
        } else {
            // Protobuf stores a string as its plain bytes behind a length, so the reason can be
            // found in the raw body without decoding the message.
            EXPECT_NE(a.body.find(c.answer), std::string::npos) << c.name << ": " << a.body;
        }
    }
    // Nothing of the refused br export was taken.
    const auto taken = json::parse(d.call("GET", "/v1/monitor/executions?source=otel").body, nullptr, false);
    // The array check comes first, because an answer that didn't parse must not pass for an empty
    // history. The table's accepted exports hold no spans, so they leave nothing in this list
    // either.
    EXPECT_TRUE(taken.is_array() && taken.empty()) << taken.dump();
    EXPECT_EQ(send(port, "GET", "/v1/traces", {}, std::nullopt).status, 405);

    // A gzip body that inflates one byte past 16 MiB.
    const auto big = files.path() / "big.gz";
    // 16 MiB is 16,777,216 bytes, and head writes one more. Zeros shrink about a thousandfold, so
    // the request itself is only some 16 KB and can't run into a limit on the sent length; what
    // passes 16 MiB is the inflated body.
    auto zipped = run_child({{"/bin/sh", "-c", "head -c 16777217 /dev/zero | gzip -c > " + big.string()}, {}}, 60s);
    ASSERT_EQ(zipped.status, 0) << zipped.err;
    const auto a = send(port, "POST", "/v1/traces", {json_type, "content-encoding: gzip", "x-wyvel-token: " + token}, big);
    // A body that is too long by its declared length is answered 413 in the limits test below,
    // while one that grows too long as it inflates is expected to get 400.
    EXPECT_EQ(a.status, 400);
}

// A daemon whose OpenTelemetry endpoint listens, and the token its exporters send.
class OtelExports : public ::testing::Test {
protected:
    // Googletest doesn't run a test's body after a fatal failure in SetUp, so the tests of this
    // fixture can use the token and the port without checking them again.
    void SetUp() override {
        ASSERT_TRUE(d.healthy());
        token = monitor_token(d);
        port = otlp_port(d);
        ASSERT_NE(port, 0);
    }

    // A new fixture is built for each test, so the tests don't share a daemon, and what one
    // exports can't turn up in the executions another one lists.
    TestDaemon d;
    std::string token;
    std::uint16_t port = 0;
};

// Requests past the endpoint's limits are answered with their status, then the connection closes.
TEST_F(OtelExports, RequestsPastItsLimitsAreAnsweredBeforeTheConnectionCloses) {
    // These requests are written byte by byte through a script, since curl wouldn't send a head
    // that contradicts itself or promise a body that it doesn't have.
    const auto raw = fs::path(E2E_SOURCE_DIR) / "proxy_fixtures" / "raw_exchange.py";
    // The head ends after its last header without the blank line, so that each row can add its own
    // headers and close it. It carries the right token, which leaves the limit as the reason for
    // the refusal.
    const std::string head =
        "POST /v1/traces HTTP/1.1\r\nHost: wyvel\r\nContent-Type: application/json\r\nx-wyvel-token: " + token + "\r\n";
    const struct {
        std::string name;
        // The two rows with a large Content-Length send no body at all, so an answer to them can
        // only come from the declared length. The last row gives two ways to tell where the body
        // ends, a length and chunks, which must be refused rather than resolved in favour of one.
        std::string bytes;
        std::string status;
    } cases[] = {
        {"a body one byte past 16 MiB, by its length", head + "Content-Length: 16777217\r\n\r\n", "413"},
        {"a length of ten gigabytes", head + "Content-Length: 10000000000\r\n\r\n", "413"},
        {"a 70 KB header", head + "X-Padding: " + std::string(70'000, 'a') + "\r\nContent-Length: 2\r\n\r\n{}", "431"},
        {"a length and chunks", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
    };
    for (const auto& c : cases) {
        auto run = run_child({{"/usr/bin/python3", raw.string(), std::to_string(port), "-", c.bytes}, {}}, 60s);
        // The space after the code is part of the comparison, so the status line must have exactly
        // this code at its beginning.
        EXPECT_TRUE(run.out.starts_with("HTTP/1.1 " + c.status + " ")) << c.name << ": " << run.out.substr(0, 200) << run.err;
        // The script's output has to end with its mark for a closed connection; an answer on a
        // connection that was left open would fail here.
        EXPECT_TRUE(run.out.ends_with("[closed]\n")) << c.name << ": " << run.out.substr(0, 200);
    }

    // The same over-long body as an exporter sends it: curl asks to go on and hears 413 instead.
    TempFolder files;
    const auto big = files.path() / "big.json";
    // One byte more than 16 MiB, like the first row above, but this time the body really exists,
    // so curl's handling of an early answer is part of the test.
    std::ofstream(big, std::ios::binary) << std::string(16'777'217, ' ');
    EXPECT_EQ(send(port, "POST", "/v1/traces", {"content-type: application/json", "x-wyvel-token: " + token}, big).status,
              413);
}

// An export of `traces` traces of one internal span each, none of them whole: about 130 bytes and
// nine JSON values a trace.
std::string many_traces(std::size_t traces) {
    // The result has to stay below two limits of the endpoint, the 16 MiB of a body and the
    // 1,000,000 JSON values that the refusal in a later test names. Counted with its keys, a span
    // here is one object, four keys and four values, which is nine. So 110,000 traces make about
    // 990,000 values and just under 15 MB; a field more per span would tip the export over.
    std::string out = R"({"resourceSpans":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"shop"}}]},)"
                      R"("scopeSpans":[{"spans":[)";
    for (std::size_t i = 0; i < traces; ++i) {
        if (i > 0) out += ',';
        // Ids are padded to 32 and 16 hex digits, the sizes OpenTelemetry gives them. They count
        // from i + 1 because an id of only zeros is invalid there. The doubled braces are how fmt
        // writes a single one.
        out += fmt::format(R"({{"traceId":"{:032x}","spanId":"{:016x}","name":"SELECT id, total FROM orders WHERE id = ?",)"
                           R"("kind":1}})",
                           i + 1, i + 1);
    }
    return out + "]}]}]}";
}

// Two exports of 110,000 traces each, one of them sent slowly: small exports sent meanwhile get
// 200 rather than wait behind them, and both large ones are taken.
TEST_F(OtelExports, SmallExportsAreAnsweredWhileLargeOnesAreReadAndDecoded) {
    TempFolder files;
    const auto large = files.path() / "large.json";
    write(large, many_traces(110'000));
    // Were the file past 16 MiB, it would be refused for its size and the test would say nothing
    // about waiting, so this is checked before anything is sent.
    ASSERT_LT(fs::file_size(large), 16u * 1024 * 1024);
    write(files.path() / "small.json", orders_trace);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/traces";
    // Unlike send(), this starts curl and returns at once, which lets two large exports run beside
    // the small ones. The body of the answer is thrown away, so the child's output is the status
    // code alone.
    auto large_export = [&](std::vector<std::string> more) {
        std::vector<std::string> argv{curl_program, "-sS", "--max-time", "150", "-o", "/dev/null", "-w", "%{http_code}",
                                      "-H", "content-type: application/json", "-H", "x-wyvel-token: " + token,
                                      "--data-binary", "@" + large.string(), url};
        // The extra options go in right behind the program's name at index 0, before the fixed
        // ones.
        argv.insert(argv.begin() + 1, more.begin(), more.end());
        return std::make_unique<Child>(ChildOptions{std::move(argv), {}});
    };
    // The slow one holds its place for about seven seconds while its body comes.
    auto slow = large_export({"--limit-rate", "2M"});
    // Without a rate limit this body arrives quickly, so its decoding falls into the time in which
    // the slow one is still being received. The small exports thus meet both kinds of load.
    auto fast = large_export({});
    std::vector<int> small;
    std::size_t beside = 0;
    const auto until = std::chrono::steady_clock::now() + 150s;
    // Polling with a wait of 0 ms lets small exports follow one another for as long as the slow
    // one runs. The deadline equals the 150 seconds curl gets, so a stuck upload can't keep the
    // loop going.
    while (!slow->wait(0ms) && std::chrono::steady_clock::now() < until) {
        small.push_back(send(port, "POST", "/v1/traces", {"content-type: application/json", "x-wyvel-token: " + token},
                             files.path() / "small.json")
                            .status);
        // The slow export may have ended while the small one was being answered, so it is asked
        // again and only a small export answered before that end counts. The test needs at least
        // one of these; otherwise all the small ones could have waited for the large one and still
        // got their 200.
        if (!slow->wait(0ms)) ++beside;
    }
    EXPECT_EQ(slow->wait(150s), 0);
    EXPECT_EQ(fast->wait(150s), 0);
    EXPECT_EQ(slow->out(), "200") << slow->err();
    EXPECT_EQ(fast->out(), "200") << fast->err();
    EXPECT_GT(beside, 0u);
    for (std::size_t i = 0; i < small.size(); ++i) EXPECT_EQ(small[i], 200) << "small export " << i;
    auto executions = json::parse(d.call("GET", "/v1/monitor/executions?source=otel").body, nullptr, false);
    EXPECT_TRUE(executions.is_array() && !executions.empty()) << executions.dump().substr(0, 200);
}

// A valid export of 15 MB that holds more than the endpoint decodes at once is refused with why.
TEST_F(OtelExports, AnExportTooLargeToDecodeIsRefusedWithItsReason) {
    // The limit meant here is the number of values, not the size. With its keys a span holds 29 of
    // them: the object, seven keys with their seven values, and seven more for each of the two
    // attributes. At about 350 bytes a span, 15 MB is some 43,000 spans and 1.25 million values,
    // well past the million, while the body stays under 16 MiB and so isn't answered 413.
    std::string body = R"({"resourceSpans":[{"resource":{"attributes":[]},"scopeSpans":[{"spans":[)";
    for (std::size_t i = 0; body.size() < 15'000'000; ++i) {
        if (i > 0) body += ',';
        // Fifty spans in a row share a trace: i from 0 to 49 gives trace 1, and i = 50 begins
        // trace 2. Span ids are distinct throughout.
        body += fmt::format(R"({{"traceId":"{:032x}","spanId":"{:016x}","name":"SELECT","kind":3,)"
                            R"("startTimeUnixNano":"1700000000000000000","endTimeUnixNano":"1700000000001000000",)"
                            R"("attributes":[{{"key":"db.system.name","value":{{"stringValue":"postgresql"}}}},)"
                            R"({{"key":"db.query.text","value":{{"stringValue":"SELECT * FROM orders WHERE id = {}"}}}}]}})",
                            i / 50 + 1, i + 1, i);
    }
    body += "]}]}]}";
    // Proves the body is well-formed JSON, so that the 400 can't come from a slip in the text
    // built above.
    ASSERT_TRUE(json::accept(body));
    TempFolder files;
    write(files.path() / "export.json", body);
    const auto a = send(port, "POST", "/v1/traces", {"content-type: application/json", "x-wyvel-token: " + token},
                        files.path() / "export.json");
    EXPECT_EQ(a.status, 400);
    const auto status = json::parse(a.body, nullptr, false);
    EXPECT_EQ(status.value("message", ""),
              "The traces export doesn't read as OTLP JSON: the export holds more than 1000000 JSON values. Send fewer "
              "spans per export.")
        << a.body;
}

// Takes either shape the API answers with, a detail that wraps the summary in "execution" or a
// flat object. Both the JSON trace and the SDK's export must pass it, which is how the two are
// shown to be the same. A fatal failure in here ends only this function, and the calling test goes
// on.
void expect_orders_execution(const json& e) {
    ASSERT_TRUE(e.is_object()) << e.dump();
    const auto& summary = e.contains("execution") ? e["execution"] : e;
    // The framework comes from the trace's telemetry.sdk.language attribute, "nodejs" in the JSON
    // trace above.
    EXPECT_EQ(summary.value("framework", ""), "nodejs") << e.dump();
    const auto id = summary.value("id", "");
    // The five characters of "otel:" are cut off and 16 hex digits must remain. The prefix is
    // tested first, so substr isn't reached for an id shorter than that.
    EXPECT_TRUE(id.starts_with("otel:") && is_hex(id.substr(5), 16)) << id;
    const auto query = first_event(e, "query");
    ASSERT_TRUE(query.is_object()) << e.dump();
    // The event is named by the statement in db.query.text; the span's own name is just "SELECT".
    EXPECT_EQ(query.value("name", ""), "SELECT * FROM orders WHERE id = $1");
    EXPECT_TRUE(is_hex(query.value("fingerprint", ""), 16)) << query.dump();
}

// The agents the daemon writes out are what the runtimes load as they stand.
TEST(OtelSites, TheGeneratedAgentsReadInTheirRuntimes) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    monitor_token(d);
    const auto generated = d.home() / "generated";
    // The third member is the folder the child runs in. Python looks for modules in the current
    // folder with -m and -c, so the generated package is found without being installed.
    auto usage = run_child({{"/usr/bin/python3", "-m", "wyvel_monitor.run"}, {}, generated / "python"}, 30s);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "usage: python -m wyvel_monitor.run <module or script> [args…]\n");
    // `enabled` is a flag an app can test, false without the collector's address and token.
    const std::string enabled_flag = "import wyvel_monitor; print(wyvel_monitor.enabled is True, wyvel_monitor.enabled is False)";
    // Both variables are removed explicitly, since the shell that runs the tests might have them
    // set. The flag is compared by identity: a value that is merely falsy, such as None or an
    // empty string, would print "False False" and fail.
    auto off = run_child({{"/usr/bin/env", "-u", "WYVEL_MONITOR_URL", "-u", "WYVEL_MONITOR_TOKEN", "/usr/bin/python3", "-c", enabled_flag},
                          {}, generated / "python"},
                         30s);
    EXPECT_EQ(off.out, "False True\n") << off.err;
    // Nothing has to listen at this address. The flag is expected to be true as soon as both the
    // address and the token are given.
    auto on = run_child({{"/usr/bin/env", "WYVEL_MONITOR_URL=http://127.0.0.1:9", "WYVEL_MONITOR_TOKEN=ab", "/usr/bin/python3", "-c",
                          enabled_flag},
                         {}, generated / "python"},
                        30s);
    EXPECT_EQ(on.out, "True False\n") << on.err;
    // Ruby's -c and Node's --check parse a file without running it. A runtime that isn't installed
    // only leaves out its own check, whereas a skip would end the test for the others.
    if (fs::exists("/usr/bin/ruby")) {
        EXPECT_EQ(run_child({{"/usr/bin/ruby", "-c", (generated / "ruby" / "wyvel_monitor.rb").string()}, {}}, 30s).status, 0);
    }
    if (fs::exists("/usr/bin/node")) {
        EXPECT_EQ(run_child({{"/usr/bin/node", "--check", (generated / "node" / "agent.mjs").string()}, {}}, 30s).status, 0);
    }
}

// A start writes the Python, Ruby and Node agents only when their text changed, so a process
// that watches its files isn't woken; the PHP bootstrap, which holds this run's token, always.
TEST(OtelSites, AgentsThatStayTheSameAreLeftAsTheyAreAtTheNextStart) {
    // Declared before both daemons and handed to each as its home, so the second start finds the
    // files that the first one wrote.
    TempFolder home;
    const auto generated = home.path() / "generated";
    const std::vector<fs::path> kept = {generated / "node" / "agent.mjs", generated / "ruby" / "wyvel_monitor.rb",
                                        generated / "python" / "wyvel_monitor" / "core.py",
                                        generated / "python" / "wyvel_monitor" / "__init__.py"};
    const auto bootstrap = generated / "php" / "wyvel-prepend.php";
    // Far enough back that a file written during the test can't have the same time by chance. An
    // unchanged time then means the file wasn't written again, and comparing contents couldn't
    // show that.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    {
        // The block ends the first daemon before the files get their old times. If it still ran,
        // it could write them again and the second start would be blamed.
        TestDaemon first({.home = home.path()});
        ASSERT_TRUE(first.healthy());
        monitor_token(first);
    }
    for (const auto& file : kept) fs::last_write_time(file, long_ago);
    fs::last_write_time(bootstrap, long_ago);
    TestDaemon second({.home = home.path()});
    ASSERT_TRUE(second.healthy());
    monitor_token(second);
    for (const auto& file : kept) EXPECT_EQ(fs::last_write_time(file), long_ago) << file;
    // The counterpart to the loop above: it shows that the second daemon did write its generated
    // files, so the untouched ones were left alone on purpose.
    EXPECT_NE(fs::last_write_time(bootstrap), long_ago);
}

TEST(OtelEndpoint, AJsonTraceAndTheSdksProtobufExportBecomeTheSameExecution) {
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    const auto token = monitor_token(d);
    const auto port = otlp_port(d);
    TempFolder files;
    write(files.path() / "trace.json", orders_trace);
    const auto a = send(port, "POST", "/v1/traces", {"content-type: application/json", "x-wyvel-token: " + token},
                        files.path() / "trace.json");
    ASSERT_EQ(a.status, 200) << a.body;
    auto from_json = wait_for_execution(d, "otel", "GET /orders/{id}");
    expect_orders_execution(from_json);

    // The skip comes after the JSON half, so that half is checked even where the packages are
    // absent; a failure recorded before a skip still fails the test.
    if (!fs::exists(node_fixture / "node_modules" / "@opentelemetry" / "exporter-trace-otlp-proto"))
        GTEST_SKIP() << "the OpenTelemetry npm packages of tests/e2e/fixtures/node_otel are not installed";
    auto exported = run_child({{"/usr/bin/node", (node_fixture / "export_trace.js").string(),
                                "http://127.0.0.1:" + std::to_string(port) + "/v1/traces", token},
                               {}},
                              60s);
    ASSERT_EQ(exported.status, 0) << exported.err;
    json listed;
    // Exactly two executions are waited for, the one from the JSON trace and the one from the SDK.
    // The protobuf export must neither merge into the first nor add a third. The list is kept
    // outside the lambda so that a failure can print the last answer.
    ASSERT_TRUE(eventually(
        [&] {
            listed = json::parse(d.call("GET", "/v1/monitor/executions?source=otel").body, nullptr, false);
            return listed.is_array() && listed.size() == 2;
        },
        30s))
        << listed.dump();
    for (const auto& e : listed) {
        EXPECT_EQ(e.value("name", ""), "GET /orders/{id}");
        // The list is only used for names and ids. The query the helper looks for is read from
        // each execution's detail.
        auto detail = json::parse(d.call("GET", "/v1/monitor/executions/" + e.value("id", "")).body, nullptr, false);
        expect_orders_execution(detail);
    }
}

TEST(OtelEndpoint, APageViewReportPostedToTheSiteLandsAsABrowserExecution) {
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // The folder's name gives the site its address, shop.test, once the parent folder is parked.
    write(sites / "shop" / "index.html", "<html><body>shop</body></html>\n");
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    monitor_token(d);
    ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);
    // The script never knows the token or the site: what it claims is replaced.
    const std::string report = R"({"v":1,"token":"guess","site":"other","execution":{"id":"page-1","source":"request",
        "requestId":5,"pageId":12,"name":"/"},"events":[]})";
    write(work.path() / "report.json", report);
    const auto port = std::to_string(d.https_port());
    // Browsers post over HTTP/2; a refused report is answered whole too, before its body is read.
    const struct {
        const char* version;
        bool same_origin;
        // What curl's -w prints, the status and the HTTP version that was really used. Having the
        // version in it catches a request that quietly fell back from HTTP/2 to 1.1.
        std::string answer;
    } posts[] = {{"--http2", true, "204 2"}, {"--http1.1", true, "204 1.1"}, {"--http2", false, "403 2"},
                 {"--http1.1", false, "403 1.1"}};
    for (const auto& post : posts) {
        std::vector<std::string> args = {curl_program, "-sS", "-k", post.version, "--max-time", "60", "-o", "/dev/null",
                                         "-w", "%{http_code} %{http_version}", "--resolve", "shop.test:" + port + ":127.0.0.1",
                                         "-H", "content-type: application/json", "--data-binary",
                                         "@" + (work.path() / "report.json").string()};
        // A browser adds this header to a post by itself. The rows without it stand for a sender
        // that isn't a page of the site, and they must get 403.
        if (post.same_origin) args.insert(args.end(), {"-H", "origin: https://shop.test:" + port});
        args.push_back("https://shop.test:" + port + "/.well-known/wyvel/monitor");
        auto run = run_child({args, {}}, 90s);
        EXPECT_EQ(run.out, post.answer) << post.version << " " << run.err;
    }
    // The report called itself a "request" of the site "other". It has to be listed under
    // "browser" and, below, under the site whose address it was posted to.
    auto page = wait_for_execution(d, "browser", "/");
    ASSERT_TRUE(page.is_object());
    const auto& summary = page.contains("execution") ? page["execution"] : page;
    EXPECT_EQ(summary.value("framework", ""), "browser") << page.dump();
    EXPECT_EQ(summary.value("site", "shop"), "shop") << page.dump();

    // The view of a page the proxy served joins that page's trace, with its vitals, however often
    // it reports.
    auto served = run_child({{curl_program, "-sS", "-k", "--max-time", "60", "--resolve",
                              "shop.test:" + port + ":127.0.0.1", "-H", "accept: text/html", "https://shop.test:" + port + "/"},
                             {}},
                            90s);
    // The proxy marks the HTML it serves with the id of the page's request, and that id links a
    // browser's report to the trace.
    const auto tag = served.out.find("data-wyvel-page=\"");
    ASSERT_NE(tag, std::string::npos) << served.out << served.err;
    // The marker is 17 characters long including its opening quote, so the digits start right
    // there. Conversion stops by itself at the closing quote.
    const auto page_id = std::stoull(served.out.substr(tag + 17));
    // Each report as the browser posts it; the page's trace, once it holds these vitals.
    auto report_view = [&](const std::string& lcp) {
        // The execution's id is the same in each report and only the vitals differ, as when one
        // view reports several times. The number is pasted in as text without quotes, so it
        // arrives as a JSON number.
        write(work.path() / "view.json",
              R"({"execution":{"id":"view-of-page","pageId":)" + std::to_string(page_id) +
                  R"(,"name":"/"},"events":[],"vitals":{"lcpMs":)" + lcp + R"(},"end":{"durationUs":1500000}})");
        return run_child({{curl_program, "-sS", "-k", "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code}",
                           "--resolve", "shop.test:" + port + ":127.0.0.1", "-H", "content-type: application/json", "-H",
                           "origin: https://shop.test:" + port, "--data-binary", "@" + (work.path() / "view.json").string(),
                           "https://shop.test:" + port + "/.well-known/wyvel/monitor"},
                          {}},
                         90s);
    };
    // Waits until the trace shows exactly this LCP, so callers have to pass a new value each time
    // to tell a fresh report from an earlier one. Indexing "vitals" where there is none yields
    // null, which isn't an object and simply means trying again. After a timeout the last answer
    // is still returned.
    auto trace_with = [&](const std::string& lcp) {
        json trace;
        EXPECT_TRUE(eventually(
            [&] {
                trace = json::parse(d.call("GET", "/v1/monitor/traces/" + std::to_string(page_id)).body, nullptr, false);
                return trace.is_object() && trace["vitals"].is_object() && trace["vitals"]["lcpMs"] == std::stod(lcp);
            },
            30s))
            << trace.dump();
        return trace;
    };
    // Counts how often the view stands in the trace. One means that a repeated report updated its
    // execution; two would mean it had been added again.
    auto views_in = [](const json& trace) {
        std::size_t views = 0;
        for (const auto& e : trace["executions"]) views += e.value("id", "") == "view-of-page" ? 1 : 0;
        return views;
    };
    for (const char* lcp : {"1200", "1250"}) {
        auto posted = report_view(lcp);
        ASSERT_EQ(posted.out, "204") << posted.err;
        const auto trace = trace_with(lcp);
        EXPECT_EQ(views_in(trace), 1u) << trace.dump();
    }
    // A busy site pushes the page's trace out of the live ones before the view's last report
    // (the browser sends it as the page goes away): it still joins the page's trace.
    run_child({{curl_program, "-sS", "-k", "--max-time", "120", "-o", "/dev/null", "--resolve",
                "shop.test:" + port + ":127.0.0.1", "https://shop.test:" + port + "/more/[1-210]"},
               {}},
              180s);
    // The last report must not be sent before the trace has left the live list, or it would test
    // the same path as the loop above. The list is asked for 500 entries, more than the 210
    // requests just made, so the page's trace can't be absent merely because the answer was cut
    // short. An answer that isn't an array counts as not there yet.
    EXPECT_TRUE(eventually(
        [&] {
            auto live = json::parse(d.call("GET", "/v1/monitor/traces?site=shop&source=live&limit=500").body, nullptr, false);
            if (!live.is_array()) return false;
            for (const auto& t : live)
                if (t.value("id", std::uint64_t{0}) == page_id) return false;
            return true;
        },
        60s));
    auto last = report_view("1300");
    ASSERT_EQ(last.out, "204") << last.err;
    const auto kept = trace_with("1300");
    EXPECT_EQ(views_in(kept), 1u) << kept.dump();
    json saved;
    EXPECT_TRUE(eventually(
        [&] {
            saved = json::parse(d.call("GET", "/v1/monitor/executions/view-of-page").body, nullptr, false);
            return saved.is_object() && saved.contains("trace");
        },
        30s))
        << saved.dump();
    // The saved view has to name the page's own trace, not one that the late report opened for
    // itself.
    EXPECT_EQ(saved["trace"], page_id) << saved.dump();
}

// An exception's frames as the agent sent them, with one in the app's own file.
void expect_frames_in(const json& execution, const std::string& file) {
    const auto exception = first_event(execution, "exception");
    ASSERT_TRUE(exception.is_object()) << execution.dump();
    // A frame list that is absent becomes an empty object here, so the assertion below reports it
    // with the exception printed. The conditional yields a copy, and the reference keeps that copy
    // alive to the end of the function.
    const auto& attrs = exception.contains("attrs") ? exception["attrs"] : json::object();
    ASSERT_TRUE(attrs.contains("trace") && attrs["trace"].is_array()) << exception.dump();
    bool in_app = false;
    for (const auto& frame : attrs["trace"]) {
        EXPECT_TRUE(frame.contains("file") && frame.contains("line") && frame.contains("function") && frame.contains("inApp"))
            << frame.dump();
        // File and flag have to match on the same frame: the app's file marked as foreign, or a
        // library's frame marked as the app's, isn't enough.
        if (frame.value("file", "") == file && frame.value("inApp", false)) in_app = true;
    }
    EXPECT_TRUE(in_app) << exception.dump();
}

// A PostgreSQL server of the test's own, run as an unprivileged user (it refuses root), with an
// orders table; none when the server packages are missing or it doesn't come up.
struct OwnPostgres {
    // Members are destroyed in reverse order, so the server goes before the folder its data lies
    // in. Keep the folder first.
    TempFolder folder;
    std::uint16_t port = 0;
    std::unique_ptr<Child> server;
};

// Each step that fails returns null, and whatever was already started or created goes away with
// the object. The caller reads null as a machine without PostgreSQL and leaves out the checks that
// need one.
std::unique_ptr<OwnPostgres> start_postgres() {
    const fs::path bin = "/usr/lib/postgresql/15/bin";
    if (!fs::exists(bin / "initdb") || !fs::exists("/usr/bin/psql")) return nullptr;
    auto pg = std::make_unique<OwnPostgres>();
    const auto data = pg->folder.path() / "data";
    fs::create_directories(data);
    // The command that switches users, to be put in front of another; empty when no switch is
    // needed, and then the folders need no change either.
    const auto user = as_unprivileged_user();
    if (!user.empty()) {
        // The other user has to be able to pass through the temporary folder and must own the data
        // folder, because PostgreSQL refuses a data folder that belongs to someone else. The wide
        // permissions on it don't last: initdb narrows those of an existing folder itself.
        fs::permissions(pg->folder.path(), fs::perms::all);
        fs::permissions(data, fs::perms::all);
        if (::chown(data.c_str(), 65534, 65534) != 0) return nullptr;
    }
    auto as_user = [&](std::vector<std::string> argv) {
        auto full = user;
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    };
    // With trust authentication the server asks for no password, which is why neither psql here
    // nor the site's database.json gives one.
    auto made = run_child({as_user({(bin / "initdb").string(), "-D", data.string(), "-U", "postgres", "--auth=trust"}), {}}, 120s);
    if (made.status != 0) return nullptr;
    pg->port = free_loopback_port();
    // The Unix socket is put into the data folder, since the usual place for it may not be
    // writable for this user. Clients connect over TCP on 127.0.0.1.
    pg->server = std::make_unique<Child>(ChildOptions{
        as_user({(bin / "postgres").string(), "-D", data.string(), "-p", std::to_string(pg->port), "-k", data.string(),
                 "-c", "listen_addresses=127.0.0.1"}),
        {}});
    // The list ends with -c so that ask() can append its SQL as that option's value.
    const std::vector<std::string> psql{"/usr/bin/psql", "-h", "127.0.0.1", "-p", std::to_string(pg->port), "-U", "postgres",
                                        "-v", "ON_ERROR_STOP=1", "-c"};
    auto ask = [&](const std::string& sql) {
        auto argv = psql;
        argv.push_back(sql);
        return run_child({argv, {}}, 30s).status == 0;
    };
    // Starting the process returns before the server accepts connections, so a trivial query is
    // repeated until one succeeds. The table can only be created after that.
    if (!eventually([&] { return ask("SELECT 1"); }, 60s)) return nullptr;
    if (!ask("CREATE TABLE orders (id int primary key); INSERT INTO orders VALUES (7), (8);")) return nullptr;
    return pg;
}

TEST(OtelSites, ANodeSiteStartsWithTheExporterAndItsAgentAndItsRequestsReachTheMonitor) {
    if (!fs::exists(node_fixture / "node_modules" / "express"))
        GTEST_SKIP() << "the npm packages of tests/e2e/fixtures/node_otel are not installed";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // Both sites run the same server, so what differs in their environment comes from the .env
    // file that "own" gets below. The packages are linked, not copied.
    for (const char* site : {"shop", "own"}) {
        fs::create_directories(sites / site);
        fs::copy_file(node_fixture / "server.js", sites / site / "server.js");
        fs::create_directory_symlink(node_fixture / "node_modules", sites / site / "node_modules");
    }
    // The shop's orders in a real PostgreSQL, where the machine has one.
    auto postgres = start_postgres();
    if (postgres)
        write(sites / "shop" / "database.json",
              json{{"host", "127.0.0.1"}, {"port", postgres->port}, {"user", "postgres"}, {"database", "postgres"}}.dump());
    // A site that sends its telemetry elsewhere on its own keeps that.
    write(sites / "own" / ".env", "OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:1\n");
    // The .env file is already in place when the sites are parked, so the daemon can see it before
    // it starts a process.
    TestDaemon d(DaemonOptions{.config = "[sites.shop]\ncommand = \"node server.js\"\n"
                                         "[sites.own]\ncommand = \"node server.js\"\n"});
    ASSERT_TRUE(d.healthy());
    const auto token = monitor_token(d);
    const auto port = otlp_port(d);
    ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);

    const auto answer = visit(d, "shop.test", "/orders/7");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"id":7})");

    const auto pid = process_of(d, "server.js", "shop");
    ASSERT_TRUE(pid);
    auto env = environ_of(*pid);
    // The next lines read the environment of the running process itself, since that is what the
    // SDK configures itself from. Endpoint and token have to be those of this daemon, or the
    // exports would be refused.
    EXPECT_EQ(env["OTEL_EXPORTER_OTLP_ENDPOINT"], "http://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(env["OTEL_EXPORTER_OTLP_PROTOCOL"], "http/protobuf");
    EXPECT_EQ(env["OTEL_EXPORTER_OTLP_HEADERS"], "x-wyvel-token=" + token);
    EXPECT_EQ(env["OTEL_SERVICE_NAME"], "shop");
    EXPECT_EQ(env["WYVEL_MONITOR_URL"], "http://127.0.0.1:" + std::to_string(d.dumps_port()));
    const auto agent = "--import file://" + (d.home() / "generated" / "node" / "agent.mjs").string();
    // Searched for rather than compared whole, because NODE_OPTIONS may hold other options as
    // well.
    EXPECT_NE(env["NODE_OPTIONS"].find(agent), std::string::npos) << env["NODE_OPTIONS"];

    // The SDK's own spans, exported in protobuf after the agent's record made the trace, go on
    // with the proxy's trace and join it, in the history and in the trace's detail.
    auto traced = wait_for_execution(d, "otel", "GET /orders/{id}");
    ASSERT_TRUE(traced.is_object());
    // Expected whether or not PostgreSQL is there, unlike the agent's own record of a query
    // further down, which is only checked with a real server.
    const auto query = first_event(traced, "query");
    EXPECT_EQ(query.value("name", ""), "SELECT id FROM orders WHERE id = $1") << traced.dump();
    // The type is asserted before the number is read, as get() would throw on null. An execution
    // that joined no trace therefore stops the test here with its content printed.
    ASSERT_TRUE(traced["trace"].is_number_unsigned()) << traced.dump();
    const auto request_id = traced["trace"].get<std::uint64_t>();
    auto trace = json::parse(d.call("GET", "/v1/monitor/traces/" + std::to_string(request_id)).body, nullptr, false);
    ASSERT_TRUE(trace.is_object() && trace["executions"].is_array()) << trace.dump();
    EXPECT_EQ(trace.value("path", ""), "/orders/7") << trace.dump();
    // As a set it ignores how many executions a source has, but an unexpected source fails. The
    // otel entry must also have the same id as the one found in the history, which shows it to be
    // the same execution in both places.
    std::set<std::string> sources;
    for (const auto& e : trace["executions"]) {
        sources.insert(e.value("source", ""));
        if (e.value("source", "") == "otel") {
            EXPECT_EQ(e.value("id", ""), traced.value("id", "")) << trace.dump();
        }
    }
    EXPECT_EQ(sources, (std::set<std::string>{"otel", "request"})) << trace.dump();

    // The agent's record of the same request, and of one that failed.
    auto seen = wait_for_execution(d, "request", "/orders/:id");
    // The two sources spell one route differently: the SDK's span says /orders/{id} and the agent
    // gives the Express form /orders/:id. Waiting for the name therefore picks out the intended
    // record.
    ASSERT_TRUE(seen.is_object());
    if (postgres) {
        const auto ran = first_event(seen, "query");
        EXPECT_EQ(text_of(ran, "name"), "SELECT id FROM orders WHERE id = $1") << seen.dump();
        EXPECT_TRUE(is_hex(text_of(ran, "fingerprint"), 16)) << ran.dump();
    }
    EXPECT_EQ(visit(d, "shop.test", "/broken").status, 500);
    auto broken = wait_for_execution(d, "request", "/broken");
    ASSERT_TRUE(broken.is_object());
    expect_frames_in(broken, "server.js");

    ASSERT_EQ(visit(d, "own.test", "/orders/8").status, 200);
    const auto own = process_of(d, "server.js", "own");
    ASSERT_TRUE(own);
    // The endpoint is the only OTEL_ variable this process may have, because the site sets that
    // one itself. It needn't be in the environment; what fails is the daemon adding a protocol,
    // headers or a service name to it.
    for (const auto& [name, value] : environ_of(*own)) {
        if (name.starts_with("OTEL_")) {
            EXPECT_EQ(name, "OTEL_EXPORTER_OTLP_ENDPOINT") << "added: " << name;
        }
    }
}

// A Node site with the fixture's packages, parked once the daemon's collector takes batches.
void park_node_site(TestDaemon& d, const fs::path& site) {
    // The link is made inside the site's folder without creating that folder, so callers write
    // server.js first.
    fs::create_directory_symlink(node_fixture / "node_modules", site / "node_modules");
    ASSERT_TRUE(d.healthy());
    monitor_token(d);
    // The parent is what gets parked, and the site is one of the folders in it.
    ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + site.parent_path().string() + R"("})").status, 200);
}

// An express site that logs through pino and winston: its lines join the request with the fields
// bound to the logger or given with the line, and an error it logs is one of the request's exceptions.
TEST(OtelSites, ANodeSitesPinoAndWinstonLinesJoinItsRequest) {
    if (!fs::exists(node_fixture / "node_modules" / "winston"))
        GTEST_SKIP() << "the npm packages of tests/e2e/fixtures/node_otel are not installed";
    TempFolder work;
    const auto site = work.path() / "Sites" / "ledger";
    // The pid and hostname are set as pino's base fields and must not show up in the context
    // expected below. The two debug calls are under the level of both loggers, so the lines
    // expected are four, not six.
    write(site / "server.js",
          "const express = require('express');\n"
          "const log = require('pino')({ base: { pid: 1, hostname: 'h' } }).child({ scope: 'payments' });\n"
          "const winston = require('winston');\n"
          "const books = winston.createLogger({ level: 'info', transports: [new winston.transports.Console()] });\n"
          "const app = express();\n"
          "app.get('/pay', (req, res) => {\n"
          "  log.warn({ sku: 'A1' }, 'stock low');\n"
          "  log.debug('not at this level');\n"
          "  log.error(new Error('card declined'));\n"
          "  books.info('restocked', { sku: 'B2' });\n"
          "  books.debug('not at this level either');\n"
          "  books.error(new Error('refund refused'));\n"
          "  res.send('paid');\n"
          "});\n"
          "app.listen(Number(process.env.PORT), '127.0.0.1');\n");
    TestDaemon d(DaemonOptions{.config = "[sites.ledger]\ncommand = \"node server.js\"\n"});
    park_node_site(d, site);
    // An assertion that fails inside park_node_site leaves only that function, so the test has to
    // look for it and stop by itself.
    if (::testing::Test::HasFatalFailure()) return;
    const auto answer = visit(d, "ledger.test", "/pay");
    ASSERT_EQ(answer.status, 200) << answer.body;

    auto seen = wait_for_execution(d, "request", "/pay");
    ASSERT_TRUE(seen.is_object()) << d.process().out();
    // Each event is reduced to the members compared, and the order is kept, so the comparison also
    // says that lines of both loggers arrive in the order they were written.
    std::vector<json> logs;
    for (const auto& e : seen["events"])
        if (e["kind"] == "log") logs.push_back({{"name", e["name"]}, {"status", e["status"]}, {"context", e["attrs"]["context"]}});
    // Bound and given fields end up in one object: "stock low" has the child logger's scope and
    // the line's sku, "card declined" only the scope. Winston's error has no fields, which is an
    // empty object and not null. The level pino calls warn is expected as "warning".
    EXPECT_EQ(logs, (std::vector<json>{{{"name", "stock low"}, {"status", "warning"}, {"context", {{"scope", "payments"}, {"sku", "A1"}}}},
                                       {{"name", "card declined"}, {"status", "error"}, {"context", {{"scope", "payments"}}}},
                                       {{"name", "restocked"}, {"status", "info"}, {"context", {{"sku", "B2"}}}},
                                       {{"name", "refund refused"}, {"status", "error"}, {"context", json::object()}}}))
        << seen.dump();
    // A logged error appears twice in the events, as a log line above and as an exception here,
    // though neither was thrown and the request was answered normally.
    std::vector<std::string> exceptions;
    for (const auto& e : seen["events"])
        if (e["kind"] == "exception") exceptions.push_back(e.value("name", "") + ": " + e["attrs"].value("message", ""));
    EXPECT_EQ(exceptions, (std::vector<std::string>{"Error: card declined", "Error: refund refused"})) << seen.dump();
}

// An express site with the SDK's traces and logs, the agent on: an error it logs after the answer
// went out still counts in its request's line, and a request of thousands of spans keeps them all.
TEST(OtelSites, ANodeSitesLateLogsAndThousandsOfSpansJoinItsRequest) {
    if (!fs::exists(node_fixture / "node_modules" / "@opentelemetry" / "sdk-logs"))
        GTEST_SKIP() << "the npm packages of tests/e2e/fixtures/node_otel are not installed";
    TempFolder work;
    const auto site = work.path() / "Sites" / "ledger";
    // The exporters are made without an address, so they take it from the OTEL_ variables the
    // daemon sets. The server span is started under the context extracted from the request's
    // headers, which puts it into the proxy's trace, and its children follow it through the active
    // context.
    write(site / "server.js",
          "const { NodeSDK, logs } = require('@opentelemetry/sdk-node');\n"
          "const { OTLPTraceExporter } = require('@opentelemetry/exporter-trace-otlp-proto');\n"
          "const { OTLPLogExporter } = require('@opentelemetry/exporter-logs-otlp-proto');\n"
          "const api = require('@opentelemetry/api');\n"
          "const logsApi = require('@opentelemetry/api-logs');\n"
          "new NodeSDK({ traceExporter: new OTLPTraceExporter(),\n"
          "  logRecordProcessors: [new logs.BatchLogRecordProcessor(new OTLPLogExporter())] }).start();\n"
          "const express = require('express');\n"
          "const tracer = api.trace.getTracer('ledger');\n"
          "const logger = logsApi.logs.getLogger('ledger');\n"
          "const app = express();\n"
          "function serve(route, req, res, body) {\n"
          "  const parent = api.propagation.extract(api.context.active(), req.headers);\n"
          "  tracer.startActiveSpan('GET ' + route, { kind: api.SpanKind.SERVER,\n"
          "      attributes: { 'http.request.method': 'GET', 'http.route': route } }, parent, (span) => {\n"
          "    body();\n"
          "    span.setAttribute('http.response.status_code', 200);\n"
          "    res.json({ ok: true });\n"
          "    span.end();\n"
          "  });\n"
          "}\n"
          // Logged well after the spans went out: the SDK sends its spans after 5 s.
          "app.get('/receipt', (req, res) => serve('/receipt', req, res, () => {\n"
          "  const ctx = api.context.active();\n"
          "  setTimeout(() => api.context.with(ctx, () => logger.emit({ severityNumber: logsApi.SeverityNumber.ERROR,\n"
          "    severityText: 'ERROR', body: 'the receipt mail bounced' })), 7000);\n"
          "}));\n"
          "app.get('/items', (req, res) => serve('/items', req, res, () => {\n"
          "  for (let i = 0; i < 2000; i++) tracer.startSpan('SELECT items', { kind: api.SpanKind.CLIENT, attributes:\n"
          "    { 'db.system.name': 'postgresql', 'db.query.text': 'SELECT * FROM items WHERE id = $1' } }).end();\n"
          "}));\n"
          "app.listen(Number(process.env.PORT), '127.0.0.1');\n");
    TestDaemon d(DaemonOptions{.config = "[sites.ledger]\ncommand = \"node server.js\"\n"});
    park_node_site(d, site);
    if (::testing::Test::HasFatalFailure()) return;

    // Finds the live trace by its path and then fetches its detail. Null is returned when there is
    // none yet, so the callers check for an object and poll again. A list that didn't parse is
    // replaced by an empty array for the loop.
    auto trace_of = [&](const std::string& path) {
        auto listed = json::parse(d.call("GET", "/v1/monitor/traces?source=live").body, nullptr, false);
        for (const auto& t : listed.is_array() ? listed : json::array())
            if (t.value("path", "") == path)
                return json::parse(d.call("GET", "/v1/monitor/traces/" + std::to_string(t["id"].get<std::uint64_t>())).body,
                                   nullptr, false);
        return json();
    };
    ASSERT_EQ(visit(d, "ledger.test", "/receipt").status, 200);
    json receipt;
    // The error is logged seven seconds after the answer, and the SDK adds its own delay before
    // sending, so the trace exists long before the field does. The wait is therefore for the
    // field, not for the trace.
    EXPECT_TRUE(eventually(
        [&] {
            receipt = trace_of("/receipt");
            return receipt.is_object() && receipt["fields"].contains("log.errors");
        },
        60s))
        << receipt.dump();
    EXPECT_EQ(receipt["fields"].value("log.errors", 0), 1) << receipt.dump();
    // The history keeps the line as it stands now.
    json lines;
    // The %3D is an encoded equals sign, so the filter reads http.path=/receipt. Exactly one line
    // must match: the late error has to change the stored line, not add a second one.
    EXPECT_TRUE(eventually(
        [&] {
            lines = json::parse(d.call("GET", "/v1/monitor/canonical?q=http.path%3D/receipt").body, nullptr, false);
            return lines.is_array() && lines.size() == 1 && lines[0].contains("log.errors");
        },
        30s))
        << lines.dump();

    ASSERT_EQ(visit(d, "ledger.test", "/items").status, 200);
    json items;
    std::size_t queries = 0;
    // With the request's own span there are 2001 to send. The SDK's batch processor holds 2048 by
    // default and sends at most 512 at a time, so none is dropped at the source but they come in
    // several exports. These have to add up in one execution, which is why the count is polled
    // until it is complete.
    EXPECT_TRUE(eventually(
        [&] {
            items = trace_of("/items");
            if (!items.is_object()) return false;
            for (const auto& e : items["executions"])
                if (e.value("source", "") == "otel" && e.value("name", "") == "GET /items") queries = e["events"].size();
            return queries == 2000;
        },
        60s))
        << queries;
    // The summary must count the queries over all the exports, not just those of the first or the
    // last.
    EXPECT_EQ(items["fields"].value("db.queries", 0), 2000) << items["fields"].dump();
}

// An express site on the services' MariaDB through mysql2's pool and its promise API: the app
// answers as it would alone, and each query, made with a callback, a promise or a prepared
// statement, is one of its request's queries.
TEST(OtelSites, ANodeSitesMysql2PoolQueriesJoinItsRequest) {
    if (!fs::exists(node_fixture / "node_modules" / "mysql2")) GTEST_SKIP() << "the npm packages of tests/e2e/fixtures/node_otel are not installed";
    if (!has_mariadb()) GTEST_SKIP() << "MariaDB is missing";
    TempFolder work;
    const auto site = work.path() / "Sites" / "orders";
    // The daemon comes before the site's files here, because it runs the database whose address
    // and password are written into server.js.
    TestDaemon d(DaemonOptions{.config = "[sites.orders]\ncommand = \"node server.js\"\n"});
    auto db = running_mariadb(d);
    ASSERT_FALSE(db.empty()) << "the MariaDB service didn't start";
    auto made = run_child({{"/usr/bin/mariadb", "-h", db["DB_HOST"], "-P", db["DB_PORT"], "-u", db["DB_USERNAME"],
                            "--password=" + db["DB_PASSWORD"], "-e",
                            "CREATE DATABASE shop; CREATE TABLE shop.orders (id INT PRIMARY KEY); INSERT INTO shop.orders VALUES (7), (8);"},
                           {}},
                          60s);
    ASSERT_EQ(made.status, 0) << made.err;
    // JSON is also a valid JavaScript object literal, so the dumped settings stand directly as
    // createPool's argument. The port is converted to make it a number there.
    write(site / "server.js",
          "const express = require('express');\n"
          "const mysql = require('mysql2');\n"
          "const pool = mysql.createPool(" +
              json{{"host", db["DB_HOST"]}, {"port", std::stoi(db["DB_PORT"])}, {"user", db["DB_USERNAME"]},
                   {"password", db["DB_PASSWORD"]}, {"database", "shop"}}
                  .dump() +
              ");\n"
              "const app = express();\n"
              "app.get('/orders/:id', async (req, res) => {\n"
              "  const [rows] = await pool.promise().query('select * from orders where id = ?', [Number(req.params.id)]);\n"
              "  const [later] = await pool.promise().execute('select * from orders where id > ?', [0]);\n"
              "  pool.query('select count(*) as n from orders', (error, counted) => res.json({ rows, later: later.length, n: counted[0].n }));\n"
              "});\n"
              "app.listen(Number(process.env.PORT), '127.0.0.1');\n");
    park_node_site(d, site);
    if (::testing::Test::HasFatalFailure()) return;
    const auto answer = visit(d, "orders.test", "/orders/7");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The table holds 7 and 8: the first query finds one row, the second finds both with an id
    // over 0, and the count is 2. The exact body shows that the agent's hooks leave the results of
    // all three ways of asking as they were.
    EXPECT_EQ(answer.body, R"({"rows":[{"id":7}],"later":2,"n":2})");

    auto seen = wait_for_execution(d, "request", "/orders/:id");
    ASSERT_TRUE(seen.is_object()) << d.process().out();
    std::vector<json> queries;
    for (const auto& e : seen["events"])
        if (e["kind"] == "query")
            queries.push_back({{"name", e["name"]}, {"bindings", e["attrs"]["bindings"]}, {"driver", e["attrs"]["query"]["driver"]},
                               {"database", e["attrs"]["query"]["database"]}});
    // The order is that of the calls, since each query is awaited before the next one. Values are
    // listed apart from the text, which keeps its question marks. A query without values must have
    // an empty array, written as json::array() because a bare {} would be null.
    EXPECT_EQ(queries, (std::vector<json>{
                           {{"name", "select * from orders where id = ?"}, {"bindings", {7}}, {"driver", "mysql"}, {"database", "shop"}},
                           {{"name", "select * from orders where id > ?"}, {"bindings", {0}}, {"driver", "mysql"}, {"database", "shop"}},
                           {{"name", "select count(*) as n from orders"}, {"bindings", json::array()}, {"driver", "mysql"}, {"database", "shop"}}}))
        << seen.dump();
}

// A site that runs its built JavaScript: the frames of an error name the source file and line
// its .map file points to, as the developer wrote them.
TEST(OtelSites, ANodeSitesBuiltFramesAreMappedToTheirSources) {
    if (!fs::exists(node_fixture / "node_modules" / "express"))
        GTEST_SKIP() << "the npm packages of tests/e2e/fixtures/node_otel are not installed";
    TempFolder work;
    const auto site = work.path() / "Sites" / "built";
    write(site / "dist" / "server.js",
          "// built from src/server.ts\n"
          "const express = require('express');\n"
          "const app = express();\n"
          "app.get('/broken', () => {\n"
          "  throw new Error('the order book is closed');\n"
          "});\n"
          "app.listen(Number(process.env.PORT), '127.0.0.1');\n");
    // Line 5 of the built file, from its first column on, is line 20 of the source.
    write(site / "dist" / "server.js.map",
          R"({"version":3,"file":"server.js","sources":["../src/server.ts"],"names":[],"mappings":";;;;AAmBA"})");
    // Linked by hand at the site's root, above dist, where Node's search through the parent
    // folders finds it.
    fs::create_directory_symlink(node_fixture / "node_modules", site / "node_modules");
    TestDaemon d(DaemonOptions{.config = "[sites.built]\ncommand = \"node dist/server.js\"\n"});
    ASSERT_TRUE(d.healthy());
    monitor_token(d);
    ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + site.parent_path().string() + R"("})").status, 200);
    EXPECT_EQ(visit(d, "built.test", "/broken").status, 500);

    auto broken = wait_for_execution(d, "request", "/broken");
    ASSERT_TRUE(broken.is_object()) << d.process().out();
    const auto exception = first_event(broken, "exception");
    ASSERT_TRUE(exception.is_object()) << broken.dump();
    // The map names ../src/server.ts as seen from dist, and the expected path is relative to the
    // site. The source file is never written in this test, so the map alone has to be enough.
    EXPECT_EQ(exception.value("file", ""), "src/server.ts") << exception.dump();
    // In the built file the throw is on the fifth line, so 20 can only come from the map.
    EXPECT_EQ(exception.value("line", 0), 20) << exception.dump();
    const auto& frames = exception["attrs"]["trace"];
    ASSERT_FALSE(frames.empty()) << exception.dump();
    // The top frame is compared whole. The handler is an arrow function without a name, which is
    // reported as {anonymous}, and the mapped file still counts as the app's own.
    EXPECT_EQ(frames[0], json({{"file", "src/server.ts"}, {"line", 20}, {"function", "{anonymous}"}, {"inApp", true}}))
        << exception.dump();
}

// Python sites run under uv; here a stand-in on the PATH runs their app under gunicorn.
const fs::path uv_stand_in = fs::path(E2E_SOURCE_DIR) / "fixtures" / "uv_stand_in";

TEST(OtelSites, AFlaskAppUnderGunicornIsMonitoredByThePythonAgent) {
    if (!fs::exists("/usr/bin/gunicorn")) GTEST_SKIP() << "gunicorn is not installed";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // Each route covers one thing: /items the queries, /orders the route's name and a log line,
    // /broken an exception's frames. The count in /items runs on a pool's thread, where context
    // kept for the request's own thread isn't present by itself.
    write(sites / "flaskshop" / "app.py",
          "import logging\n"
          "from concurrent.futures import ThreadPoolExecutor\n"
          "from flask import Flask\n"
          "from sqlalchemy import create_engine, text\n\n"
          "app = Flask(__name__)\n"
          "engine = create_engine('sqlite:///shop.db')\n"
          "pool = ThreadPoolExecutor(2)\n\n\n"
          "def count():\n"
          "    with engine.connect() as c:\n"
          "        return c.execute(text('select count(*) from items where id > :n'), {'n': 0}).scalar()\n\n\n"
          "@app.route('/items')\n"
          "def items():\n"
          "    with engine.begin() as c:\n"
          "        c.execute(text('create table if not exists items (id integer primary key)'))\n"
          "        c.execute(text('insert into items (id) values (:id)'), [{'id': i} for i in range(3)])\n"
          "    try:\n"
          "        with engine.connect() as c:\n"
          "            c.execute(text('select * from nowhere'))\n"
          "    except Exception:\n"
          "        pass\n"
          "    return {'n': pool.submit(count).result()}\n\n\n"
          "@app.route('/orders/<int:order>')\n"
          "def show(order):\n"
          "    logging.getLogger('shop').warning('order %s looked up', order)\n"
          "    return {'id': order}\n\n\n"
          "@app.route('/broken')\n"
          "def broken():\n"
          "    raise RuntimeError('the order book is closed')\n");
    TestDaemon d(DaemonOptions{.env = {{"PATH", uv_stand_in.string() + ":/usr/local/bin:/usr/bin:/bin"}}});
    ASSERT_TRUE(d.healthy());
    monitor_token(d);
    ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);

    const auto answer = visit(d, "flaskshop.test", "/orders/7");
    ASSERT_EQ(answer.status, 200) << answer.body << d.process().out();
    auto seen = wait_for_execution(d, "request", "/orders/<int:order>");
    ASSERT_TRUE(seen.is_object()) << d.process().out();
    const auto& summary = seen.contains("execution") ? seen["execution"] : seen;
    EXPECT_EQ(summary.value("framework", ""), "flask") << seen.dump();
    const auto log = first_event(seen, "log");
    // The name is the finished message with its argument filled in, not the format string with %s.
    EXPECT_EQ(log.value("name", ""), "order 7 looked up") << seen.dump();

    EXPECT_EQ(visit(d, "flaskshop.test", "/broken").status, 500);
    auto broken = wait_for_execution(d, "request", "/broken");
    ASSERT_TRUE(broken.is_object());
    expect_frames_in(broken, "app.py");

    // A many-rows insert without its values, a query that failed, and one the view ran on a
    // thread pool.
    EXPECT_EQ(visit(d, "flaskshop.test", "/items").body, "{\"n\":2}\n");
    auto items = wait_for_execution(d, "request", "/items");
    ASSERT_TRUE(items.is_object());
    // The view inserts the ids 0, 1 and 2 and counts those over 0, hence the n of 2 in the answer.
    // Below, a query is marked when its event has bindings, so the insert of many rows, which must
    // come without them, stands out.
    std::vector<std::string> queries;
    for (const auto& e : items["events"])
        if (e["kind"] == "query") queries.push_back(e.value("name", "") + (e["attrs"].contains("bindings") ? " with values" : ""));
    EXPECT_EQ(queries, (std::vector<std::string>{"create table if not exists items (id integer primary key) with values",
                                                 "insert into items (id) values (?)", "select * from nowhere with values",
                                                 "select count(*) from items where id > ? with values"}))
        << items.dump();
}

// A Python site runs under uv: without one the page says how to get it; with one, the daemon's
// Python line goes to uv unless the site or its folder names its own.
TEST(OtelSites, APythonSiteSaysItNeedsUvAndGetsTheDefaultPythonLine) {
    if (!fs::exists("/usr/bin/gunicorn")) GTEST_SKIP() << "gunicorn is not installed";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    for (const char* site : {"plainpy", "ownpy"})
        write(sites / site / "app.py", "from flask import Flask\n\napp = Flask(__name__)\n\n\n"
                                       "@app.route('/')\ndef home():\n    return 'hi'\n");
    // This file is how a folder names its Python version to uv. A UV_PYTHON variable would take
    // precedence over it, so the daemon must not set one for this site.
    write(sites / "ownpy" / ".python-version", "3.12\n");
    {
        TestDaemon d(DaemonOptions{.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}}});
        ASSERT_TRUE(d.healthy());
        ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);
        const auto page = visit(d, "plainpy.test", "/");
        EXPECT_NE(page.body.find("Python sites need uv. Install it with: pipx install uv"), std::string::npos)
            << page.body.substr(0, 2000);
    }
    TestDaemon d(DaemonOptions{.env = {{"PATH", uv_stand_in.string() + ":/usr/local/bin:/usr/bin:/bin"}},
                               .config = "python_version = \"3.11\"\n"});
    ASSERT_TRUE(d.healthy());
    ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);
    // The second value is the expected UV_PYTHON, and an empty one means the variable isn't set:
    // plainpy gets the daemon's 3.11, ownpy keeps the version from its folder.
    for (const auto& [site, line] : std::vector<std::pair<std::string, std::string>>{{"plainpy", "3.11"}, {"ownpy", ""}}) {
        SCOPED_TRACE(site);
        ASSERT_EQ(visit(d, site + ".test", "/").body, "hi");
        const auto pid = process_of(d, "gunicorn", site);
        ASSERT_TRUE(pid);
        auto env = environ_of(*pid);
        EXPECT_EQ(env.contains("UV_PYTHON") ? env["UV_PYTHON"] : "", line);
    }
}

TEST(OtelSites, ASinatraAppUnderPumaIsMonitoredByTheRubyAgent) {
    for (const char* program : {"/usr/bin/puma", "/usr/bin/bundle"})
        if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
    TempFolder work;
    const auto site = work.path() / "Sites" / "rackshop";
    write(site / "Gemfile", "gem \"sinatra\"\ngem \"puma\"\n");
    write(site / "config.ru", "require_relative 'shop'\nrun Shop\n");
    // Sinatra would otherwise turn the exception into an error page itself. With these two
    // settings it is raised out of the app, to whatever wraps it.
    write(site / "shop.rb",
          "require 'sinatra/base'\n\n"
          "class Shop < Sinatra::Base\n"
          "  set :show_exceptions, false\n"
          "  set :raise_errors, true\n"
          "  get '/orders/:id' do\n"
          "    \"order #{params[:id]}\"\n"
          "  end\n\n"
          "  get '/broken' do\n"
          "    raise 'the order book is closed'\n"
          "  end\n"
          "end\n");
    // The lock the site's developer made with the gems at hand.
    auto locked = run_child({{"/usr/bin/bundle", "lock", "--local"}, {}, site}, 120s);
    // With --local bundler resolves from the installed gems and needs no network. It fails when
    // sinatra or puma isn't among them, and the test then stops with bundler's own message.
    ASSERT_EQ(locked.status, 0) << locked.out << locked.err;
    TestDaemon d;
    ASSERT_TRUE(d.healthy());
    monitor_token(d);
    ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + (work.path() / "Sites").string() + R"("})").status, 200);

    const auto answer = visit(d, "rackshop.test", "/orders/7");
    ASSERT_EQ(answer.status, 200) << answer.body << d.process().out();
    EXPECT_EQ(answer.body, "order 7");
    auto seen = wait_for_execution(d, "request", "/orders/:id");
    ASSERT_TRUE(seen.is_object()) << d.process().out();

    EXPECT_EQ(visit(d, "rackshop.test", "/broken").status, 500);
    // A request that raised ends before the app names its route.
    auto broken = wait_for_execution(d, "request", "GET /broken");
    ASSERT_TRUE(broken.is_object());
    // Reported relative to the site's folder, like server.js and app.py in the other tests.
    expect_frames_in(broken, "shop.rb");
}

// A request that logs a few hundred lines sends batches of more than 64 KiB, past what the
// collector takes from a sender that doesn't name its token in the head; the Node agent's three
// are all written before any is sent, and the last and smallest must not make the trace alone.
TEST(OtelSites, AnAgentsBatchPastSixtyFourKilobytesIsKept) {
    const bool flask = fs::exists("/usr/bin/gunicorn");
    TempFolder work;
    const auto sites = work.path() / "Sites";
    // A line is a little over 230 characters, so 1200 of them come to some 280 KB of text, several
    // times the 64 KiB. The 400 lines of the Flask site below make over 90 KB, still past it.
    write(sites / "catalogue" / "server.js",
          "require('http').createServer((req, res) => {\n"
          "  for (let i = 0; i < 1200; i++) console.warn(`looked at item ${i} of the catalogue ` + 'x'.repeat(200));\n"
          "  res.end('ok');\n"
          "}).listen(Number(process.env.PORT), '127.0.0.1');\n");
    if (flask)
        write(sites / "flaskcat" / "app.py",
              "import logging\n"
              "from flask import Flask\n\n"
              "app = Flask(__name__)\n\n\n"
              "@app.route('/lines')\n"
              "def lines():\n"
              "    for i in range(400):\n"
              "        logging.getLogger('catalogue').warning('looked at item %s of the catalogue %s', i, 'x' * 200)\n"
              "    return 'ok'\n");
    TestDaemon d(DaemonOptions{.env = {{"PATH", uv_stand_in.string() + ":/usr/local/bin:/usr/bin:/bin"}},
                               .config = "[sites.catalogue]\ncommand = \"node server.js\"\n"});
    ASSERT_TRUE(d.healthy());
    monitor_token(d);
    ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);

    struct Case {
        std::string host;
        // The name to wait for differs because the plain Node server has no router: its request is
        // called by method and path, while Flask's is called by its route.
        std::string execution;
        std::size_t lines;
    };
    std::vector<Case> cases{{"catalogue.test", "GET /lines", 1200}};
    if (flask) cases.push_back({"flaskcat.test", "/lines", 400});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto answer = visit(d, c.host, "/lines");
        ASSERT_EQ(answer.status, 200) << answer.body << d.process().out();
        auto seen = wait_for_execution(d, "request", c.execution);
        ASSERT_TRUE(seen.is_object()) << d.process().out();
        std::size_t logged = 0;
        std::string status;
        // The execution can be found as soon as one batch has arrived, so its detail is fetched
        // again until the lines are complete. The count starts from 0 on each try, or it would add
        // up over the polls.
        EXPECT_TRUE(eventually(
            [&] {
                auto detail = json::parse(d.call("GET", "/v1/monitor/executions/" + seen["id"].get<std::string>()).body,
                                          nullptr, false);
                if (!detail.is_object()) return false;
                logged = 0;
                for (const auto& e : detail["events"]) logged += e.value("kind", "") == "log";
                // Read through text_of because the status may be null while batches are still
                // missing; it is compared only after the wait.
                status = text_of(detail, "status");
                return logged == c.lines;
            },
            90s))
            << logged;
        EXPECT_EQ(status, "200");
        // The request's trace holds that one execution whole.
        ASSERT_TRUE(seen["trace"].is_number_unsigned()) << seen.dump().substr(0, 400);
        auto trace = json::parse(
            d.call("GET", "/v1/monitor/traces/" + std::to_string(seen["trace"].get<std::uint64_t>())).body, nullptr, false);
        ASSERT_TRUE(trace.is_object() && trace["executions"].is_array()) << trace.dump().substr(0, 400);
        // Were a batch to open an execution of its own, there would be two here. The events must
        // be exactly the log lines, none lost and none doubled.
        ASSERT_EQ(trace["executions"].size(), 1u) << trace.dump().substr(0, 400);
        EXPECT_EQ(trace["executions"][0]["events"].size(), c.lines);
    }
}

// Node takes --import from 18.19 and 20.6 on: an older one would refuse the agent's option and
// the site would never start. The node the site's PATH finds says which it is.
TEST(OtelSites, TheNodeAgentRidesOnlyOnANodeThatTakesImport) {
    if (!fs::exists("/usr/bin/node")) GTEST_SKIP() << "node is not installed";
    TempFolder work;
    const auto sites = work.path() / "Sites";
    write(sites / "importprobe" / "server.js",
          "require('http').createServer((req, res) => res.end('ok')).listen(Number(process.env.PORT), '127.0.0.1');\n");
    const auto bin = work.path() / "bin";
    // The pair shows why one lowest version isn't enough: 20.5.1 is higher than 18.19.0 and yet
    // doesn't take the option, since the 20 line only has it from 20.6 on.
    for (const auto& [version, loads] : std::vector<std::pair<std::string, bool>>{{"v20.5.1", false}, {"v18.19.0", true}}) {
        SCOPED_TRACE(version);
        // The script only lies about the version; for everything else it becomes the installed
        // node with the same arguments. The site thus runs in both rounds, and the round decides
        // only whether the option is passed. Using exec leaves node itself as the process that is
        // looked up below.
        write(bin / "node", "#!/bin/sh\nif [ \"$1\" = --version ]; then echo " + version + "; exit 0; fi\nexec /usr/bin/node \"$@\"\n");
        fs::permissions(bin / "node", fs::perms::owner_all);
        // Each round has a daemon of its own, started after the script was rewritten, so no answer
        // about the version can carry over from the round before.
        TestDaemon d(DaemonOptions{.env = {{"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"}},
                                   .config = "[sites.importprobe]\ncommand = \"node server.js\"\n"});
        ASSERT_TRUE(d.healthy());
        monitor_token(d);
        ASSERT_EQ(d.call("POST", "/v1/park", R"({"path": ")" + sites.string() + R"("})").status, 200);
        const auto answer = visit(d, "importprobe.test", "/");
        ASSERT_EQ(answer.status, 200) << answer.body << d.process().out();
        const auto pid = process_of(d, "server.js", "importprobe");
        ASSERT_TRUE(pid);
        const auto options = environ_of(*pid)["NODE_OPTIONS"];
        // A process without NODE_OPTIONS reads as an empty string, in which the option isn't
        // found, and that is what the older version expects.
        EXPECT_EQ(options.find("--import") != std::string::npos, loads) << options;
    }
}

} // namespace
} // namespace wyvel::e2e
