// The agent tools against a stand-in for the daemon's API: what each family sends, what it
// refuses before sending, and the text the model gets back. The families whose routes the daemon
// already serves are also driven against the real daemon (tests/e2e/mcp_test.cpp).
#include "core/agent_tools/catalogue.hpp"
#include "core/agent_tools/diff_text.hpp"
#include "core/agent_tools/dispatcher.hpp"
#include "core/agent_tools/outside_text.hpp"
#include "core/agent_tools/trace_report.hpp"
#include "core/api/answers.hpp"
#include "core/api/router.hpp"
#include "core/base/testing/coroutines.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace wyvel::agent_tools {
namespace {

using client::ClientError;
using client::ClientResult;

// Answers by "GET path" or "POST path"; a route it wasn't given is the daemon's 404.
struct FakeApi {
    // Keyed by method, a blank, then the path with its query string as sent. A lookup needs the
    // whole text to match, so a test that registers a route also pins the order, encoding and
    // defaults of its parameters.
    std::map<std::string, std::function<ClientResult<json>(const json& body)>> routes;
    // Holds requests in the order they were made, including those that found no route. An empty
    // list therefore proves that a tool refused before it asked the daemon for anything.
    std::vector<std::pair<std::string, json>> sent;

    // The value is copied into the handler, so the same answer comes back however often the route
    // is asked. Registering a request again replaces its earlier answer. Tests that need an error
    // or a changing answer write to routes directly.
    void answer(std::string request, json value) {
        routes[std::move(request)] = [value](const json&) -> ClientResult<json> { return value; };
    }
};

// The parameters are taken by value because this is a coroutine: they live in its frame, while a
// reference to the path built in fake_host could outlast the string it points to. The request is
// recorded before the lookup, so a 404 is still seen in sent.
asio::awaitable<ClientResult<json>> fake_answer(std::shared_ptr<FakeApi> api, std::string request, json body) {
    api->sent.emplace_back(request, body);
    auto route = api->routes.find(request);
    if (route == api->routes.end()) co_return std::unexpected(ClientError::api("404 Not Found"));
    co_return route->second(body);
}

// Both lambdas hold their own shared_ptr, so the API lives as long as the host does. A GET is
// recorded with a null body. The stop token is left at its default; tests about stopping set it on
// the returned host.
ToolHost fake_host(const std::shared_ptr<FakeApi>& api, HostKind kind = HostKind::coding_assistant) {
    return {kind, [api](std::string path) { return fake_answer(api, "GET " + path, nullptr); },
            [api](std::string path, json body) { return fake_answer(api, "POST " + path, std::move(body)); }};
}

// Runs the tool's coroutine to its end before returning, so sent is complete when a test reads it.
// The host is a coding assistant unless a test asks for the chat, which has other rights in some
// tools.
ToolResult call(const std::shared_ptr<FakeApi>& api, const std::string& name, json args, HostKind kind = HostKind::coding_assistant) {
    return testing::run(call_tool(fake_host(api, kind), name, std::move(args)));
}

TEST(Catalogue, OrderNamesAndSchemas) {
    auto tools = tools_catalogue();
    // The count and the indexed names below pin the catalogue's order. Adding or moving a tool
    // means updating these numbers along with the size of the name set further down.
    ASSERT_EQ(tools.size(), 82u);
    EXPECT_EQ(tools[0]["name"], "list_sites");
    EXPECT_EQ(tools[33]["name"], "run_artisan");
    EXPECT_EQ(tools[38]["name"], "run_code");
    EXPECT_EQ(tools[48]["name"], "resolve_change_comment");
    EXPECT_EQ(tools[49]["name"], "site_changes");
    EXPECT_EQ(tools[81]["name"], "stop_local_work");
    std::set<std::string> names;
    for (const auto& tool : tools) {
        names.insert(tool["name"].get<std::string>());
        EXPECT_EQ(tool["inputSchema"]["type"], "object");
        EXPECT_TRUE(tool["inputSchema"]["required"].is_array());
        // A name listed as required but absent from properties would ask the model for an argument
        // whose schema it never sees.
        for (const auto& required : tool["inputSchema"]["required"])
            EXPECT_TRUE(tool["inputSchema"]["properties"].contains(required)) << tool["name"] << " " << required;
    }
    // The set drops repeated names, so equal sizes mean that no two tools share one.
    EXPECT_EQ(names.size(), 82u);
    EXPECT_EQ(tools, tools_catalogue());
    // Compared as dumped text, which also pins the number's form: 300 written as 300.0 would fail
    // here.
    EXPECT_EQ(find_tool("task_claim")["inputSchema"]["properties"]["seconds"].dump(),
              R"({"default":300,"description":"How long the work will take, at most 86400","type":"integer"})");
    EXPECT_EQ(find_tool("task_add")["inputSchema"]["required"], json({"title"}));
    // Names are matched by exact case, and an unknown one gives a null value rather than an error,
    // so a caller has to test for null before indexing.
    EXPECT_TRUE(find_tool("Get_Jobs").is_null());
    EXPECT_TRUE(site_scoped_tool_names().contains("changes_push"));
    EXPECT_FALSE(site_scoped_tool_names().contains("list_sites"));
}

TEST(Dispatcher, AChatAboutChangesReadsThemFirst) {
    // With no file chosen, the chat asks for the uncommitted changes together with their diffs.
    // The next check shows that a file name made only of blanks counts as no file.
    EXPECT_EQ(chat_changes_context("shop", {}), json({{"site", "shop"}, {"mode", "uncommitted"}, {"include_diffs", true}}));
    EXPECT_EQ(chat_changes_context("shop", {false, "  ", std::nullopt}), chat_changes_context("shop", {}));
    // The leading true selects branch mode. Once a file is named, it is trimmed and include_diffs
    // is left out; the pair 3 and 9 becomes the start and end lines.
    EXPECT_EQ(chat_changes_context("shop", {true, " a.php ", std::pair<std::uint32_t, std::uint32_t>{3, 9}}),
              json({{"site", "shop"}, {"mode", "branch"}, {"file", "a.php"}, {"start_line", 3}, {"end_line", 9}}));
}

TEST(ToolArgs, Readers) {
    // Encoding works on bytes, so the two bytes of é become %C3%A9. Letters, digits and the four
    // marks at the end pass unchanged.
    EXPECT_EQ(percent_encode("a b/@\xc3\xa9-._~"), "a%20b%2F%40%C3%A9-._~");
    // The second argument lets @ through, which keeps @general readable as a path segment.
    EXPECT_EQ(percent_encode("@general", true), "@general");
    EXPECT_EQ(fill_path_template("/v1/sites/{}/tasks/{}", {"shop", "12"}), "/v1/sites/shop/tasks/12");
    // A placeholder without an argument is filled with nothing. No error is raised, so the caller
    // must pass as many arguments as the template has slots.
    EXPECT_EQ(fill_path_template("/v1/sites/{}/tasks/{}", {"shop"}), "/v1/sites/shop/tasks/");
    // Pairs with an empty value are dropped, and the leading character is written only when some
    // pair remains. That is why the next check gives an empty string and not a lone ampersand.
    EXPECT_EQ(build_query_string("?", {{"site", ""}, {"limit", "20"}}), "?limit=20");
    EXPECT_EQ(build_query_string("&", {{"site", ""}}), "");
    // Lowercase letters, digits and single hyphens inside the name pass. The refused names below
    // show that capitals, a doubled or leading hyphen and dots don't.
    for (const char* good : {"shop", "my-shop2"}) EXPECT_TRUE(site_name_arg(good)) << good;
    for (const char* bad : {"Shop", "my--shop", "-shop", "shop.local", "www.shop"})
        EXPECT_EQ(site_name_arg(bad).error(), quoted_form(bad) + " isn't a site name. Use a site from list_sites, like shop.");
    EXPECT_EQ(site_name_arg("").error(), "Give a site from list_sites, like shop.");
    // Blanks go first and the .test ending second; the other way round, the trailing blank would
    // hide the ending.
    EXPECT_EQ(site_arg({{"site", " shop.test "}}).value(), "shop");
    // When nothing is left after the ending is removed, the argument means the general list, just
    // as a site that isn't text does in the next check.
    EXPECT_EQ(site_arg({{"site", ".test"}}).value(), "@general");
    EXPECT_EQ(site_arg({{"site", 5}}).value(), "@general");
    // The @ form isn't open to callers in general: @general comes out of this reader, but another
    // name with @ is refused.
    EXPECT_FALSE(site_arg({{"site", "@shop"}}));
    // This reader removes the .test ending repeatedly, so shop.test.test still comes down to shop.
    EXPECT_EQ(changes_tool_site({{"site", "shop.test.test"}}).value(), "shop");
    // Only the task, change and workspace tools forgive blanks around a name.
    EXPECT_EQ(changes_tool_site({{"site", " shop"}}).error(), "\" shop\" isn't a site name. Use a site from list_sites, like shop.");
    // The plain reader doesn't trim. With a blank at the end the text no longer ends in .test, so
    // it comes back as given, while the trimmed reader below reduces its argument to shop.
    EXPECT_EQ(site_arg_plain({{"site", "shop.test "}}), "shop.test ");
    EXPECT_EQ(trimmed_site_arg({{"site", " shop.test.test "}}), "shop");
    // 64 characters is the longest name accepted; the next line shows 65 refused, with the message
    // opening on the quoted value.
    EXPECT_TRUE(checked_name_arg(std::string(64, 'a'), "note id", "notes_list"));
    EXPECT_EQ(checked_name_arg(std::string(65, 'a'), "x", "y").error().substr(0, 2), "\"a");
    EXPECT_EQ(checked_name_arg("a b", "meeting id", "meeting_notes").error(),
              "\"a b\" isn't a meeting id. Use one that meeting_notes shows.");
    // Quotes, backslashes, tabs and line breaks are escaped, and the zero-width space is written
    // as its code point, so a refused value can be read in the error even where it holds something
    // invisible.
    EXPECT_EQ(quoted_form("a\"\\\t\n\xe2\x80\x8b"), "\"a\\\"\\\\\\t\\n\\u{200b}\"");
    // A negative, fractional or textual limit falls back to the default without an error. Zero is
    // a valid limit and stays 0, so it must not be treated as missing.
    EXPECT_EQ(limit_arg({{"limit", -5}}, 20), 20u);
    EXPECT_EQ(limit_arg({{"limit", 2.5}}, 20), 20u);
    EXPECT_EQ(limit_arg({{"limit", "10"}}, 20), 20u);
    EXPECT_EQ(limit_arg({{"limit", 0}}, 20), 0u);
    // Text isn't taken for a boolean, even when it spells one. The caller gets an error, not a
    // guess.
    EXPECT_EQ(bool_arg({{"push", "true"}}, "push").error(), "push must be true or false, not \"true\".");
    EXPECT_EQ(pretty(json::object()), "{}");
    // A byte that isn't valid UTF-8 becomes the replacement character. The JSON library's default
    // dump would throw on it, and the tool would have no answer to give.
    EXPECT_EQ(pretty(json{{"a", "\xff"}}), "{\n  \"a\": \"\xef\xbf\xbd\"\n}");
}

TEST(ToolArgs, WhoActs) {
    struct Row {
        json by;
        std::string author;
    };
    // The lenient reader never fails: it trims a usable name and puts "an assistant" in place of
    // one that is empty, not text, outside ASCII, or that claims to be the user or the chat. Case
    // doesn't matter in that comparison, as YOU shows.
    for (const Row& row : std::vector<Row>{{" Claude Code ", "Claude Code"}, {"YOU", "an assistant"}, {"", "an assistant"},
                                           {42, "an assistant"}, {"quenlo chat", "an assistant"}, {"caf\xc3\xa9", "an assistant"}}) {
        EXPECT_EQ(tool_arg_by(HostKind::coding_assistant, {{"by", row.by}}), row.author) << row.by;
        // In the chat, the argument has no say: each of these rows, the valid name included, gives
        // the chat's own name.
        EXPECT_EQ(tool_arg_by(HostKind::chat, {{"by", row.by}}), "Quenlo chat");
    }
    // The strict reader refuses the names that the lenient one replaces, so the agent is told to
    // name itself properly.
    EXPECT_EQ(tool_arg_by_b(HostKind::coding_assistant, {{"by", "you"}}).error(),
              "Say who you are in `by`, e.g. \"Claude Code\"; \"you\" is the person using Quenlo.");
    EXPECT_EQ(tool_arg_by_b(HostKind::coding_assistant, {{"by", " QUENLO Chat "}}).error(),
              "\xe2\x80\x9cQuenlo chat\xe2\x80\x9d is Quenlo's own chat. Say who you are in `by`, e.g. \"Claude Code\".");
    // 61 characters is already too long for a name. Only the opening of the message is compared.
    EXPECT_EQ(tool_arg_by_b(HostKind::coding_assistant, {{"by", std::string(61, 'a')}}).error().substr(0, 15), "Say who you are");
    EXPECT_EQ(tool_arg_by_b(HostKind::coding_assistant, {{"by", "caf\xc3\xa9"}}).error(),
              "Agent names use plain letters, digits and punctuation.");
    // The chat needn't say who it is; the missing argument that would matter for an assistant is
    // filled from the host's kind.
    EXPECT_EQ(tool_arg_by_b(HostKind::chat, json::object()).value(), "Quenlo chat");
}

TEST(Dispatcher, ServiceArgumentsAreRepairedOrRefusedBeforeSending) {
    auto api = std::make_shared<FakeApi>();
    api->answer("POST /v1/services", {{"id", "mysql-2"}});
    api->answer("POST /v1/databases", {{"created", true}});
    // Harmless slips in type are repaired: the text " 3307 " is sent as the number 3307, and the
    // number 8.4 as the text "8.4".
    ASSERT_TRUE(call(api, "add_service", {{"kind", "mysql"}, {"port", " 3307 "}, {"version", 8.4}}));
    EXPECT_EQ(api->sent.back().second, json({{"kind", "mysql"}, {"port", 3307}, {"version", "8.4"}}));
    // Only text that reads as a whole number without a sign problem is repaired, so "-1" is
    // refused and quoted back as it was given.
    EXPECT_EQ(call(api, "add_service", {{"kind", "mysql"}, {"port", "-1"}}).error(), "port must be a whole number, not \"-1\".");
    // Both arguments are wrong, and the error names kind. The checks stop at the first fault.
    EXPECT_EQ(call(api, "add_service", {{"kind", true}, {"port", "x"}}).error(), "kind must be text, not true.");
    ASSERT_TRUE(call(api, "create_database", {{"name", 123}, {"site", "shop.test"}}));
    EXPECT_EQ(api->sent.back().second, json({{"name", "123"}, {"site", "shop"}}));
    // One request for each of the two calls that succeeded. The refused ones between them left no
    // trace, and the same count is checked again after the errors below.
    EXPECT_EQ(api->sent.size(), 2u);
    // This tool is listed in the catalogue, yet the dispatcher won't run it; being listed doesn't
    // mean it can be called through here.
    EXPECT_EQ(call(api, "run_artisan", {{"site", "shop"}}).error(), "run_artisan runs only from the wyvel command");
    // The name isn't trimmed before it is looked up, and the message repeats it with its trailing
    // blank.
    EXPECT_EQ(call(api, "get_jobs ", json::object()).error(), "Unknown tool get_jobs ");
    // An id that isn't text is read as empty, which is why the message quotes "" and not 5.
    EXPECT_EQ(call(api, "start_service", {{"id", 5}}).error(), "\"\" isn't a service id. Use one that list_services shows.");
    EXPECT_EQ(api->sent.size(), 2u);
}

TEST(Dispatcher, RequestPathsFollowTheArguments) {
    auto api = std::make_shared<FakeApi>();
    // Without a limit argument this tool asks for 30. The site loses its .test ending before it
    // goes into the query.
    api->answer("GET /v1/requests?limit=30&site=shop", json::array());
    // A limit of 1000 is passed on as it is, and with no site given the parameter is left out
    // altogether.
    api->answer("GET /v1/requests?limit=1000", json::array());
    // The colons and slashes of the source are encoded, since it travels as one query value. The
    // third entry has no text and is skipped, so the answer is "a" and "b" on two lines.
    api->answer("GET /v1/logs?source=file%3Ashop%3Astorage%2Flogs%2Flaravel.log&limit=100",
                json::array({{{"text", "a"}}, {{"text", "b"}}, {{"level", "x"}}}));
    // The tool fetches 500 entries whatever limit was given, filters by kind and only then cuts.
    // Had it asked the daemon for 2, it would have got the dump and query 1, and the model would
    // see one query where two were asked for.
    api->answer("GET /v1/dumps?limit=500", json::array({{{"kind", "dump"}}, {{"kind", "query"}, {"n", 1}}, {{"kind", "query"}, {"n", 2}},
                                                       {{"kind", "query"}, {"n", 3}}}));
    api->answer("GET /v1/mail?limit=20", json::object());
    // The parameters come out as name, service, site, although the call below gives them the other
    // way round.
    api->answer("GET /v1/databases/url?name=shop&service=mysql&site=shop", json::object());
    // The query argument is sent under the name q, and the tag is trimmed before it is encoded.
    api->answer("GET /v1/notes?q=deploy%20plan&site=shop&tag=ops", json::array());
    EXPECT_TRUE(call(api, "get_recent_requests", {{"site", "shop.test"}}));
    EXPECT_TRUE(call(api, "get_recent_requests", {{"limit", 1000}}));
    EXPECT_EQ(call(api, "get_logs", {{"source", "file:shop:storage/logs/laravel.log"}}).value(), "a\nb");
    json dumps = json::parse(call(api, "get_dumps", {{"kind", "query"}, {"limit", 2}}).value());
    EXPECT_EQ(dumps, json::parse(R"([{"kind":"query","n":1},{"kind":"query","n":2}])"));
    EXPECT_TRUE(call(api, "get_mail", json::object()));
    EXPECT_TRUE(call(api, "database_url", {{"site", "shop.test"}, {"service", "mysql"}, {"name", "shop"}}));
    EXPECT_TRUE(call(api, "notes_list", {{"query", "deploy plan"}, {"site", "shop.test"}, {"tag", " ops "}}));
    // A missing id is reported as null. Each tool's message names the tool that lists its ids, so
    // the model knows where to look next.
    EXPECT_EQ(call(api, "get_request", json::object()).error(),
              "id must be a positive whole number, like the ids get_recent_requests shows, not null.");
    // Unlike the port of a service, an id given as text isn't repaired here.
    EXPECT_EQ(call(api, "get_webhook_delivery", {{"id", "7"}}).error(),
              "id must be a positive whole number, like the ids get_webhook_deliveries shows, not \"7\".");
    // No route was registered for this one, so it shows that an error from the daemon reaches the
    // model unchanged.
    EXPECT_EQ(call(api, "list_sites", json::object()).error(), "404 Not Found");
}

TEST(Dispatcher, RunCodeSendsItsLimitsAndDigestsTheRun) {
    auto api = std::make_shared<FakeApi>();
    // The run holds one or more of each event the digest treats differently, with a second result
    // and two kinds of dump to show how they are told apart.
    api->routes["POST /v1/sites/shop/run"] = [](const json&) -> ClientResult<json> {
        return json::parse(R"({"status":"failed","driver":"laravel","durationMs":12,"events":[
            {"type":"boot"},{"type":"context","version":"11.0"},
            {"type":"output","stream":"stdout","text":"a"},{"type":"output","stream":"stdout","text":"b"},
            {"type":"result","label":"int","class":null,"text":"3"},{"type":"result","label":"second"},
            {"type":"dump","kind":"query","values":[],"meta":1.5},{"type":"dump","kind":"dd","file":"x.php","line":2,"values":[1]},
            {"type":"error","class":"E","message":"m","file":"y.php","line":4,"codeLine":1,"trace":[]},
            {"type":"note","text":"Stopped after 60 seconds, the time limit for a run."}]})");
    };
    // Whole numbers are brought into the range 1 to 600: 0 becomes 1 and 601 becomes 600. A
    // negative, a floating-point number (120.0 too) or text is dropped from the request instead.
    for (auto [given, sent] : std::vector<std::pair<json, json>>{{0, 1}, {601, 600}, {100000, 600}, {600, 600}, {-5, nullptr}, {2.5, nullptr}, {120.0, nullptr}, {"60", nullptr}}) {
        ASSERT_TRUE(call(api, "run_code", {{"site", "shop"}, {"code", "1"}, {"timeout", given}}));
        // A missing key is turned into null before the comparison, so the null in a row above
        // means that no timeout was sent.
        EXPECT_EQ(api->sent.back().second.contains("timeout") ? api->sent.back().second["timeout"] : json(), sent) << given;
    }
    json digest = json::parse(call(api, "run_code", {{"site", "shop"}, {"code", "x"}}).value());
    // Pieces of the same stream are joined with nothing between them, since a run may print one
    // line in several parts.
    EXPECT_EQ(digest["printed"], "ab");
    // A stream that printed nothing gets no key, so a reader of the digest can't assume it is
    // there.
    EXPECT_FALSE(digest.contains("stderr"));
    // The first result is kept and the one labelled "second" is ignored. Its label becomes the
    // type and its text the value.
    EXPECT_EQ(digest["result"], json::parse(R"({"type":"int","class":null,"value":"3"})"));
    // A dump of kind query is moved to its own list. Its values are empty here, so sql is null,
    // and the time comes from meta.
    EXPECT_EQ(digest["queries"], json::parse(R"([{"sql":null,"time":1.5}])"));
    EXPECT_EQ(digest["dumps"], json::parse(R"([{"kind":"dd","line":"x.php:2","values":[1]}])"));
    EXPECT_EQ(digest["error"]["while"], "booting the app, before your code ran");
    // Built from the error's file and line, giving y.php:4; codeLine, which is 1 here, plays no
    // part in it.
    EXPECT_EQ(digest["error"]["at"], "y.php:4");
    EXPECT_EQ(digest["version"], "11.0");
    // A note of the run reaches the model.
    EXPECT_EQ(digest["notes"], json::parse(R"(["Stopped after 60 seconds, the time limit for a run."])"));
}

TEST(Dispatcher, PairAndMeetingsNeedTheUser) {
    auto api = std::make_shared<FakeApi>();
    // This setting closes the meetings to coding assistants. It lives in the daemon's state, so
    // the tool has to read that before it can answer one.
    api->answer("GET /v1/state", {{"aiSettings", {{"mcpMeetings", false}}}});
    api->answer("POST /v1/pair/knocks/4/admit", {{"ok", true}});
    // An outside assistant can't show the user's screen to someone.
    EXPECT_TRUE(call(api, "pair_let_in", {{"id", 4}}).error().starts_with("Only the user can let someone into the Rova call"));
    // The host's kind alone decides this, before a request is made. The admit route is registered,
    // so a call that slipped through would succeed and show up here.
    EXPECT_TRUE(api->sent.empty());
    EXPECT_TRUE(call(api, "pair_let_in", {{"id", 4}}, HostKind::chat));
    // The state has no entry for a call, and the answer is then the JSON text null rather than an
    // error.
    EXPECT_EQ(call(api, "pair_status", json::object()).value(), "null");
    EXPECT_TRUE(call(api, "meeting_notes", json::object()).error().starts_with("Meeting notes aren't shared with coding assistants."));
    // The id is checked ahead of the setting: meetings are closed to this host, yet the complaint
    // is about the id.
    EXPECT_EQ(call(api, "meeting_notes", {{"id", "a b"}}).error(), "\"a b\" isn't a meeting id. Use one that meeting_notes shows.");
    // The two segments come in the two shapes a segment can have: an object, and an array holding
    // speaker, start, end and text in that order. The transcript has to read both.
    api->answer("GET /v1/meetings/m1", json::parse(R"({"id":"m1","notes":{"state":"running"},"segments":[
        {"speaker":"them","startMs":187000,"endMs":1,"text":" Hello "},["you",3725000,1,"Hi"]]})"));
    json detail = json::parse(call(api, "meeting_notes", {{"id", "m1"}}, HostKind::chat).value());
    // 187000 ms is 187 s, or 3 minutes 7 seconds. 3725000 ms is 3725 s, which passes the hour and
    // so gains an hours part: 1:02:05. The blanks around "Hello" are trimmed.
    EXPECT_EQ(detail["transcript"], "[03:07] Them: Hello\n[1:02:05] You: Hi\n");
    // While the notes are still being made, their state is given and the summary key is left out,
    // so the model doesn't take an empty summary for a finished one.
    EXPECT_EQ(detail["summary_state"], "running");
    EXPECT_FALSE(detail.contains("summary"));
}

TEST(Dispatcher, ReviewCommentsShowOnlyKeptOnesMarkedByWhoWroteThem) {
    auto api = std::make_shared<FakeApi>();
    json comments = json::array({{{"id", "1"}, {"by", "model"}, {"kept", false}, {"file", "a"}},
                                 {{"id", "2"}, {"by", "model"}, {"kept", true}, {"file", "a"}},
                                 {{"id", "3"}, {"by", "user"}, {"kept", true}, {"file", "b"}, {"resolvedBy", "Codex"}}});
    api->answer("GET /v1/sites/shop/changes/comments", comments);
    api->answer("POST /v1/sites/shop/changes/comments/7/resolve", {{"id", "7"}, {"by", "user"}});
    json listed = json::parse(call(api, "list_change_comments", {{"site", "shop"}}).value());
    ASSERT_EQ(listed["comments"].size(), 2u);
    // What the model wrote is marked as outside text, so the reader treats it as material and not
    // as instructions from the user.
    EXPECT_EQ(listed["comments"][0]["by"], "Quenlo's model");
    EXPECT_EQ(listed["comments"][0]["outside_text"], true);
    EXPECT_EQ(listed["comments"][1]["by"], "you");
    EXPECT_EQ(listed["comments"][1]["resolved_by"], "Codex");
    EXPECT_FALSE(listed.contains("more"));
    // The caller claims to be "you", the user. This tool uses the lenient reader, so the comment
    // is still resolved, but it is recorded under "an assistant".
    EXPECT_TRUE(call(api, "resolve_change_comment", {{"site", "shop"}, {"id", "7"}, {"by", "you"}}));
    EXPECT_EQ(api->sent.back().second, json({{"agent", true}, {"by", "an assistant"}}));
    // The site is wrong too, with its capital, but the id is checked first and is what the error
    // names.
    EXPECT_EQ(call(api, "resolve_change_comment", {{"site", "Shop"}, {"id", "a b"}}).error(),
              "\"a b\" isn't a comment id. Use one that list_change_comments shows.");
}

// The discard's account is read as the discard route reads a plan: an entry in its array form
// counts, and one entry the route couldn't take leaves the account empty rather than half read.
TEST(Dispatcher, TheDiscardAccountIsReadAsTheRouteReadsAPlan) {
    // The plan route's answer. It differs on purpose from what the discard route reports below, so
    // the account can only have come from the latter.
    const json planned = json::parse(R"({"files":[{"path":"a.php"}]})");
    const json moved = json::parse(R"({"path":"new.php","from":"old.php","action":"renameBack","keepsStaged":false,
        "overwritesFrom":false,"stagedCopy":false,"onDisk":true,"fingerprint":"f"})");
    // The array form goes by position: path, old path, action, two nulls for what the object form
    // leaves out, then three flags, onDisk and the fingerprint. The true in eighth place is the
    // staged copy, hence the sentence about a staged version in the Trash.
    const json listed = json::parse(R"(["b.php",null,"unstageAndTrash",null,null,false,false,true,false,"g"])");
    struct Case {
        json discarded;
        json account;
    };
    // In the second case a readable entry stands beside one that can't be read, and both are
    // missing from the account. A list with just the readable one would look complete while
    // leaving out a file that was discarded.
    const Case cases[] = {
        {json::array({moved, listed}),
         json::array({{{"path", "new.php (renamed from old.php)"},
                       {"what_happened", "Moved to the Trash; old.php is back as it was in the last commit."}},
                      {{"path", "b.php"}, {"what_happened", "Unstaged; its staged version is in the Trash."}}})},
        {json::array({moved, json::parse(R"({"path":"c.php","action":"moveToTrash","added":-1,"keepsStaged":false,
             "overwritesFrom":false,"stagedCopy":false,"fingerprint":"h"})")}),
         json::array()},
        {json::array({json::parse(R"({"path":"d.php","action":"discard","keepsStaged":false,"overwritesFrom":false,
             "stagedCopy":false,"fingerprint":"i"})")}),
         json::array()},
    };
    for (const auto& c : cases) {
        auto api = std::make_shared<FakeApi>();
        api->answer("POST /v1/sites/shop/changes/discard/plan", planned);
        api->answer("POST /v1/sites/shop/changes/discard", {{"discarded", c.discarded}, {"branch", "main"}});
        auto answer = call(api, "changes_discard", {{"site", "shop"}, {"paths", {"a.php"}}});
        ASSERT_TRUE(answer) << answer.error();
        const json out = json::parse(*answer);
        EXPECT_EQ(out["discarded"], c.account) << c.discarded.dump();
        // By now the discard has happened. Even when the account is empty, the answer must still
        // say so and tell how to recover.
        EXPECT_EQ(out["result"], "Changes discarded");
        EXPECT_TRUE(out.contains("recover"));
    }
}

// Every state of the pull request route that isn't a pull request is refused in the daemon's own words.
TEST(Dispatcher, PullRequestStatesAreRefusedWithTheirSentences) {
    // The route delivers each of these as a successful answer, so the tool itself has to turn the
    // state into an error. A failed state uses its own message if it has one and a fixed sentence
    // if not; a state the tool doesn't know is named in the text.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"state", "off"}},
         "Reading pull requests from GitHub is off. Turn on Let chat read pull requests from GitHub in Quenlo's Settings "
         "\xe2\x80\xba Chat."},
        {{{"state", "noGh"}},
         "Reading pull requests needs GitHub's gh command. Install it (sudo apt install gh), run gh auth login in a "
         "terminal, then ask again."},
        {{{"state", "signedOut"}}, "gh isn't signed in to GitHub. Run gh auth login in a terminal, then ask again."},
        {{{"state", "notGitHub"}}, "This repository has no remote on github.com, and Quenlo reads pull requests from GitHub only."},
        {{{"state", "noBranch"}}, "This repository isn't on a branch, so it has no pull request."},
        {{{"state", "failed"}, {"message", "gh didn't answer within 20 seconds. Check the connection, then ask again."}},
         "gh didn't answer within 20 seconds. Check the connection, then ask again."},
        {{{"state", "failed"}}, "gh couldn't read the pull request."},
        {{{"state", "locked"}},
         "Quenlo answered with a pull request state this tool doesn't know (locked). Update Quenlo, then ask again."},
    };
    for (const auto& [answer, sentence] : cases) {
        auto api = std::make_shared<FakeApi>();
        api->answer("GET /v1/sites/shop/pull-request", answer);
        EXPECT_EQ(call(api, "pull_request", {{"site", "shop"}}).error(), sentence) << answer.dump();
    }
}

// The user stops the chat while its add runs: the tool cancels the job once and says what became of it.
TEST(Dispatcher, AStoppedAddCancelsItsJob) {
    // The job carries the name that the add route answers with, since that is how the tool finds
    // its own job in the list.
    const json running = json::parse(R"({"workspaceJobs":[{"name":"b-shop","state":"running","kind":"add","log":[]}]})");
    const json ended = json::parse(R"({"workspaceJobs":[{"name":"b-shop","state":"failed","kind":"add","error":"canceled"}]})");
    struct Case {
        // Shown when a case fails. The name "ended" also selects an extra check at the end of the
        // loop, so renaming that case would silently skip it.
        std::string name;
        // When this is false, the cancel route answers "busy", and that word turns up in brackets
        // in the expected texts.
        bool cancel_works;
        std::optional<json> state_after;  // none: the state can't be read after the failed cancel
        std::string expected;             // the answer's note, or the error
    };
    const std::vector<Case> cases = {
        {"cancelled", true, running, "Stopped: the add was canceled, and Quenlo undoes what it made. list_workspaces shows where things stand."},
        {"still running", false, running,
         "Stop didn't reach the job (busy), so it's still running. Stop it on the site's Branch workspaces page in Quenlo; "
         "list_workspaces shows where things stand."},
        {"gone", false, json::object(),
         "Stop didn't reach the job (busy), and it's no longer listed: it ended and was dismissed in Quenlo. list_workspaces "
         "shows where things stand."},
        {"ended", false, ended, ""},
        {"unreadable", false, std::nullopt,
         "Stop didn't reach b-shop's job (busy), and Quenlo's state couldn't be read (down). It may still be running: stop it "
         "on the site's Branch workspaces page in Quenlo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto api = std::make_shared<FakeApi>();
        std::stop_source stop;
        int polls = 0;
        api->answer("POST /v1/sites/shop/workspaces", {{"name", "b-shop"}});
        // The first read sets off the stop from inside the handler. That places it after the add
        // was posted and while the job is being followed, without any timing. Later reads give the
        // state that the tool finds after its cancel.
        api->routes["GET /v1/state"] = [&](const json&) -> ClientResult<json> {
            if (++polls == 1) {
                stop.request_stop();
                // The job still runs in this answer, so the tool can't finish before it notices
                // the stop.
                return running;
            }
            if (!c.state_after) return std::unexpected(ClientError::api("down"));
            return *c.state_after;
        };
        // The handlers capture the loop's variables by reference. That holds because the tool runs
        // to its end within the same pass.
        api->routes["POST /v1/workspaces/b-shop/cancel"] = [&](const json&) -> ClientResult<json> {
            if (c.cancel_works) return json{{"ok", true}};
            return std::unexpected(ClientError::api("busy"));
        };
        ToolHost host = fake_host(api, HostKind::chat);
        // The token is set before the tool starts, as the host is handed over with the call.
        host.stop = stop.get_token();
        auto answer = testing::run(call_tool(host, "add_workspace", {{"site", "shop"}, {"branch", "b"}}));
        const auto cancels = std::ranges::count_if(api->sent, [](const auto& s) { return s.first == "POST /v1/workspaces/b-shop/cancel"; });
        // Exactly one, also when the cancel fails: the tool reads the state to learn what happened
        // and doesn't try again.
        EXPECT_EQ(cancels, 1);
        // The first request is the add and the second the state read that triggers the stop, so
        // the third is the cancel. Its body is an empty object, not null.
        EXPECT_EQ(api->sent[2].second, json::object());
        // Only an unreadable state makes the call fail. In the other cases the tool knows what
        // became of the job and answers with a value.
        if (!c.state_after) {
            EXPECT_EQ(answer.error(), c.expected);
            continue;
        }
        json shown = json::parse(answer.value());
        // A missing note reads as empty text. That is the expected value for the job that had
        // already ended, whose own error says enough.
        EXPECT_EQ(shown.value("note", ""), c.expected);
        if (c.name == "ended") {
            EXPECT_EQ(shown["error"], "canceled");
        }
    }
}

TEST(Dispatcher, WorkspaceJobsAreFollowedToTheirEnd) {
    auto api = std::make_shared<FakeApi>();
    api->answer("POST /v1/sites/shop/workspaces", {{"name", "fix-login-shop"}, {"domain", "fix-login-shop.test"}, {"folder", "/w"}});
    api->answer("POST /v1/workspaces/fix-login-shop/merge", json::object());
    api->answer("GET /v1/state", json::parse(R"({"workspaceJobs":[{"name":"fix-login-shop","state":"done","kind":"add",
        "steps":[{"label":"Check out","state":"done","meta":null}],"log":["one","two\u200b"]}]})"));
    json added = json::parse(call(api, "add_workspace", {{"site", " shop.test "}, {"branch", " fix/login "}, {"base", " "}}).value());
    // The site and branch are trimmed, a base made only of blanks is left out, and the database
    // defaults to shared. The slash in the branch stays, since it travels in the body and not in
    // the path.
    EXPECT_EQ(api->sent[0].second, json({{"branch", "fix/login"}, {"database", "shared"}}));
    EXPECT_EQ(added["domain"], "fix-login-shop.test");
    // Log lines are joined with line breaks, and the zero-width space is replaced by a visible
    // marker, which the count below reports.
    EXPECT_EQ(added["log"], "one\ntwo\xe2\x9f\xa6U+200B\xe2\x9f\xa7");
    EXPECT_EQ(added["hidden_characters"], 1);
    // The label is renamed to step, and the null meta isn't passed on.
    EXPECT_EQ(added["steps"], json::parse(R"([{"state":"done","step":"Check out"}])"));
    EXPECT_TRUE(added["about"].get<std::string>().starts_with("Branch names, Git's output"));
    ASSERT_TRUE(call(api, "merge_workspace", {{"workspace", "fix-login-shop"}, {"hooks", "skip"}}));
    // Position 2 follows the add and its state read. Push and remove are sent as false when not
    // given, so leaving them out can't push or remove anything.
    EXPECT_EQ(api->sent[2].second, json({{"hooks", "skip"}, {"push", false}, {"remove", false}}));
    ASSERT_TRUE(call(api, "merge_workspace", {{"workspace", "fix-login-shop"}, {"hooks", "skip"}}, HostKind::chat));
    // The same argument from the chat is turned into "ask": skipping hooks isn't something the
    // chat may decide by itself. Each merge is followed by a state read, which puts this one at
    // position 4.
    EXPECT_EQ(api->sent[4].second["hooks"], "ask");
    EXPECT_EQ(call(api, "add_workspace", {{"site", "shop"}, {"branch", "b"}, {"database", "Copy"}}).error(),
              "database must be shared, copy or empty, not \"Copy\".");
    EXPECT_EQ(call(api, "add_workspace", {{"site", "shop"}, {"branch", 12}}).error(), "branch must be text, not 12.");
    EXPECT_EQ(call(api, "merge_workspace", {{"workspace", "fix-login-shop"}, {"push", "true"}}).error(),
              "push must be true or false, not \"true\".");
    // A site that isn't text is refused here. The task tools' reader would have taken it for the
    // general list, which has no workspaces to show.
    EXPECT_EQ(call(api, "list_workspaces", {{"site", 5}}).error(), "Give a site from list_sites, like shop.");

    // A stop set before the add fails it without sending, but a wrong argument is named first.
    std::stop_source stop;
    // Requested before the tool begins, unlike in the test above, so there is no job to cancel
    // yet.
    stop.request_stop();
    ToolHost stopped = fake_host(api, HostKind::chat);
    stopped.stop = stop.get_token();
    const auto sent = api->sent.size();
    EXPECT_EQ(testing::run(call_tool(stopped, "add_workspace", {{"site", "shop"}, {"branch", "b"}, {"database", "Copy"}})).error(),
              "database must be shared, copy or empty, not \"Copy\".");
    EXPECT_EQ(testing::run(call_tool(stopped, "add_workspace", {{"site", "shop"}, {"branch", "b"}})).error(),
              "Stopped before the add began. Nothing was made.");
    // Neither call reached the daemon, so the sentence "Nothing was made" holds.
    EXPECT_EQ(api->sent.size(), sent);
}

TEST(Dispatcher, LocalHandOversAreCheckedBeforeTheyAreSent) {
    auto api = std::make_shared<FakeApi>();
    EXPECT_EQ(call(api, "stop_local_work", json::object()).error(), "\"\" isn't a work id. Use one that local_work shows.");
    // The other arguments are valid in each of these calls, so the message can only come from the
    // one under test. A task of blanks counts as missing.
    EXPECT_EQ(call(api, "delegate_to_local", {{"workspace", "fix-shop"}, {"task", "  "}, {"write", {"a"}}}).error(),
              "Say what the model should do in task.");
    EXPECT_EQ(call(api, "delegate_to_local", {{"workspace", "fix-shop"}, {"task", "t"}, {"write", json::array()}}).error(),
              "Name the files the model may change or create in write.");
    // A fractional wait is an error here, whereas run_code quietly drops a fractional timeout.
    EXPECT_EQ(call(api, "delegate_to_local", {{"workspace", "fix-shop"}, {"task", "t"}, {"write", {"a"}}, {"wait", 2.5}}).error(),
              "wait must be a whole number of seconds, 0 to 600.");
    EXPECT_TRUE(api->sent.empty());
    // Until the daemon serves the hand-over, the tools say what its API says.
    EXPECT_EQ(call(api, "local_work", json::object()).error(), "404 Not Found");
}

TEST(Dispatcher, TasksStayOutOfListsClosedToAgents) {
    auto api = std::make_shared<FakeApi>();
    api->answer("GET /v1/sites/@general/tasks", {{"agents", false}, {"tasks", json::array()}});
    // Four boards for the filter: a is closed to agents, b is empty but has 3 archived tasks, c is
    // empty with none archived, and d has one finished task and one in review. Without a status, c
    // and d remain.
    api->answer("GET /v1/tasks", json::parse(R"([{"site":"a","agents":false,"tasks":[{"status":"todo"}]},
        {"site":"b","tasks":[],"archivedCount":3},{"site":"c","tasks":[],"archivedCount":0},
        {"site":"d","tasks":[{"status":"done"},{"status":"review"}]}])"));
    // No site was given, so the claim goes to the general list. Its board is read first and the
    // refusal comes from there; a claim that had been posted would have met a 404.
    EXPECT_EQ(call(api, "task_claim", {{"id", "3"}, {"by", "Codex"}}).error(),
              "AI agents can't use General's tasks. Turn on General under Lists agents can use, in Quenlo's Task settings.");
    json boards = json::parse(call(api, "tasks_list", json::object()).value());
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0]["site"], "c");
    // Open leaves out the done task and keeps the one in review. Boards left with no task are
    // dropped, so c goes as well.
    json open = json::parse(call(api, "tasks_list", {{"status", "open"}}).value());
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["tasks"], json::parse(R"([{"status":"review"}])"));
    // Numbers are accepted as ids only where they make a valid one: 3.5 is turned into text and
    // fails the check in that form.
    EXPECT_EQ(call(api, "task_get", {{"id", 3.5}}).error(), "\"3.5\" isn't a task id. Use one that tasks_list shows, like 3.");
    EXPECT_EQ(call(api, "task_add", {{"title", 5}}).error(), "title must be text, not 5.");
    EXPECT_EQ(call(api, "task_add", {{"title", "t"}, {"tags", "cart"}}).error(), "tags must be a list of words, e.g. [\"cart\"].");
}

TEST(Monitor, GroupsTracesAndTheirReport) {
    auto api = std::make_shared<FakeApi>();
    // The 5000 hours asked for below are cut to 720, which is 30 days.
    api->answer("GET /v1/monitor/groups/routes?hours=720&limit=100&site=shop",
                json::parse(R"([{"label":"a|b","p95Ms":5},{"label":"slow","avgMs":1500},{"label":"c","p95Ms":5}])"));
    std::string table = call(api, "get_slow_routes", {{"site", "shop.test"}, {"hours", 5000}}).value();
    // "slow" has no P95, yet its average of 1500 ms puts it above the two at 5 ms, and those tie
    // and keep the daemon's order. The bar in a|b is escaped, or it would split the table cell. A
    // missing count prints null, a missing time stays blank.
    EXPECT_EQ(table,
              "# Slowest routes\n\n| | Site | Count | Avg | P95 | Max | Failed | Example |\n|---|---|---|---|---|---|---|---|\n"
              "| `slow` |  | null | 1.50 s |  |  | null |  |\n| `a\\|b` |  | null |  | 5.0 ms |  | null |  |\n"
              "| `c` |  | null |  | 5.0 ms |  | null |  |\n");
    // 42.0 is a floating-point value in JSON and is refused although it equals a whole number. The
    // message shows it as it was given.
    EXPECT_EQ(call(api, "get_trace", {{"id", 42.0}}).error(),
              "id must be a positive whole number, like the ids get_recent_requests shows, not 42.0.");
    // Units differ within one trace: 1234 is in milliseconds and gives 1.23 s, while the query's
    // 2000 is in microseconds and gives 2.0 ms. CLS is a score, printed without a unit. The frame
    // marked inApp false is skipped, and the one without the flag is shown.
    EXPECT_EQ(render_monitor_tool_answer(json::parse(R"({"method":"GET","path":"/","status":200,"durationMs":1234,"site":"shop",
        "route":"/","kind":"page","vitals":{"cls":0.1,"ttfbMs":1500},"executions":[{"source":"php","name":"GET /","status":"ok",
        "stages":{"render":2,"boot":1,"zeta":3},"events":[{"kind":"query","name":"select 1","durationUs":2000},
        {"kind":"exception","name":"E","attrs":{"message":"m","trace":[{"file":"a","line":1,"inApp":false},{"file":"b","line":2}]}}]}]})")),
              "# GET / \xe2\x86\x92 200 in 1.23 s\n\nSite shop, route /, page.\n\nBrowser: TTFB 1.50 s, CLS 0.100.\n"
              "\n## php GET / (ok)\n\nStages: boot 1.0 ms, render 2.0 ms, zeta 3.0 ms.\n"
              "\n1 queries, 2.0 ms together. Slowest:\n- 2.0 ms `select 1`\n- exception E: m\n    at b:2\n");
    // The unit is chosen before rounding: 999.96 is below 1000, so it stays in milliseconds and
    // then rounds up to 1000.0.
    EXPECT_EQ(duration_text(999.96), "1000.0 ms");
}

TEST(OutsideText, MarkersWeightsAndCuts) {
    // The literal is split before the b because b is a hex digit, and the escape before it would
    // otherwise swallow it.
    Marked marked = mark_hidden_chars("a\xe2\x80\x8b" "b\xc2\xad");
    EXPECT_EQ(marked.text, "a\xe2\x9f\xa6U+200B\xe2\x9f\xa7" "b\xe2\x9f\xa6U+00AD\xe2\x9f\xa7");
    EXPECT_EQ(marked.markers, 2u);
    // Marking can be undone exactly, which is what lets a path copied from a marked answer find
    // its file again.
    EXPECT_EQ(unmark_hidden_chars(marked.text), "a\xe2\x80\x8b" "b\xc2\xad");
    // Only markers that name a hidden character count. U+0041 is the letter A, so text that merely
    // looks like a marker isn't counted.
    EXPECT_EQ(count_hidden_chars("\xe2\x9f\xa6U+200B\xe2\x9f\xa7 \xe2\x9f\xa6U+0041\xe2\x9f\xa7"), 1u);
    // The weight is the length of the text written as JSON: two for the quotes, one for each plain
    // character, two for an escaped line break and six for the ellipsis.
    EXPECT_EQ(json_text_weight(""), 2u);
    EXPECT_EQ(json_text_weight("abc"), 5u);
    EXPECT_EQ(json_text_weight("\xe2\x80\xa6"), 8u);
    EXPECT_EQ(json_text_weight("\n"), 4u);
    bool cut = false;
    // The six letters weigh 8 with their quotes, so they fit into 12 and come back whole.
    EXPECT_EQ(cut_text_to_fit("abcdef", 12, cut), "abcdef");
    EXPECT_FALSE(cut);
    // Ten letters weigh 12, one over the budget. The ellipsis weighs 6 and the quotes 2, which
    // leaves room for 3 letters: 2 + 3 + 6 = 11.
    EXPECT_EQ(cut_text_to_fit("abcdefghij", 11, cut), "abc\xe2\x80\xa6");
    EXPECT_TRUE(cut);
    // A marker is kept whole or not at all.
    EXPECT_EQ(cut_text_to_fit("ab\xe2\x9f\xa6U+200B\xe2\x9f\xa7" "cdefghijklmnop", 14, cut), "ab\xe2\x80\xa6");
    json answer = json::object();
    std::vector<std::string> notes;
    // Reports the count twice, as a field for programs and as a sentence added to the notes.
    hidden_chars_note(answer, notes, 2);
    EXPECT_EQ(answer["hidden_characters"], 2);
    EXPECT_EQ(notes, std::vector<std::string>{"2 characters that hide text are shown as \xe2\x9f\xa6U+\xe2\x80\xa6\xe2\x9f\xa7."});
}

TEST(DiffText, RangesCutsAndFiles) {
    const std::string diff = "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -8,5 +8,5 @@\n c8\n c9\n-old10\n+new10\n c11\n c12\n";
    // The hunk header is worked out anew for the lines that stay, so it still agrees with what
    // follows it.
    EXPECT_EQ(diff_lines_in_range(diff, 9, 9), "@@ -9,1 +9,1 @@\n c9\n");
    // A removed line has no number on the new side, so old10 is kept with the line that took its
    // place at 10.
    EXPECT_EQ(diff_lines_in_range(diff, 10, 10), "@@ -10,1 +10,1 @@\n-old10\n+new10\n");
    EXPECT_EQ(diff_lines_in_range(diff, 100, 200), "");
    EXPECT_EQ(diff_lines_in_range("@@ -1,2 +1,1 @@\r\n-a\r\n b\r\n", 1, 1), "@@ -1,2 +1,1 @@\n-a\n b\n");
    auto [whole, not_cut] = fit_diff_to_budget(diff, 60000);
    EXPECT_EQ(whole, diff);
    EXPECT_FALSE(not_cut);
    auto [header, cut] = fit_diff_to_budget(diff, 50);
    EXPECT_TRUE(cut);
    // The file header survives, so the reader still learns which file was cut; the hunk is left
    // out as a whole here.
    EXPECT_EQ(header, "diff --git a/f b/f\n--- a/f\n+++ b/f\n");
    EXPECT_EQ(lines_text(7, 7), "7");
    // The literal is split because the 9 would otherwise be read as part of the hex escape.
    EXPECT_EQ(lines_text(7, 9), "7\xe2\x80\x93" "9");
    // The text ahead of the first section belongs to no file and is dropped. The deleted file has
    // /dev/null on its new side, so its name has to come from elsewhere in its section.
    auto files = split_diff_by_file("note\n" + diff + "diff --git a/g b/g\ndeleted file mode 100644\n--- a/g\n+++ /dev/null\n");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "f");
    EXPECT_EQ(files[1].first, "g");
    EXPECT_EQ(change_note_text({{"kind", "binary"}}), "Binary file: there's no text diff to read.");
    EXPECT_FALSE(change_note_text({{"kind", "text"}}));
    // The ellipsis is added after the 200 characters, so the result is longer than the limit in
    // the name.
    EXPECT_EQ(cut_to_200_chars(std::string(250, 'a')), std::string(200, 'a') + "\xe2\x80\xa6");
}

TEST(DiffText, SectionPathsAsGitWritesThem) {
    // Git ends a path that holds a blank with a tab, and quotes one with bytes beyond ASCII.
    const std::pair<std::string, std::string> sections[] = {
        {"diff --git a/a b.txt b/a b.txt\n--- a/a b.txt\t\n+++ b/a b.txt\t\n@@ -1 +1 @@\n", "a b.txt"},
        {"diff --git \"a/\\303\\251.txt\" \"b/\\303\\251.txt\"\n--- \"a/\\303\\251.txt\"\n+++ \"b/\\303\\251.txt\"\n",
         "\xc3\xa9.txt"},
        {"diff --git a/gone b/gone\ndeleted file mode 100644\n--- a/gone\n+++ /dev/null\n", "gone"},
        {"diff --git a/old.txt b/new.txt\nsimilarity index 100%\nrename from old.txt\nrename to new.txt\n", "new.txt"},
        {"diff --git \"a/q\\\"x\" \"b/q\\\"x\"\nrename from a\nrename to \"q\\\"x\"\n", "q\"x"},
        {"diff --git a/x y b/x y\nold mode 100644\nnew mode 100755\n", "x y"},
        {"diff --git \"a/t\\tab\" \"b/t\\tab\"\nnew file mode 100644\n", "t\tab"},
    };
    // Not every section has --- and +++ lines. The rename is named by its new path, and "x y",
    // which has only mode lines, by the first line, where the blank inside the path looks just
    // like the one between the two paths.
    for (const auto& [section, path] : sections) EXPECT_EQ(parse_diff_header_paths(section), path) << section;
    EXPECT_EQ(header_path("--- /dev/null", "--- ", "a/"), std::nullopt);
    // The octal 101 is 65, the letter A. The octal 777 is 511, more than a byte can hold, and
    // becomes a question mark. An escape without a meaning gives the letter after the backslash.
    EXPECT_EQ(header_path("+++ \"b/\\101\\777\\q\"", "+++ ", "b/"), "A?q");
    EXPECT_EQ(unquote_git_path("plain\t"), "plain");

    const std::string renamed = "diff --git a/old.php b/new.php\nrename from old.php\nrename to new.php\n";
    const std::string spaced = "diff --git a/a b.php b/a b.php\n--- a/a b.php\t\n+++ b/a b.php\t\n@@ -1 +1 @@\n-a\n+b\n";
    const std::string hidden = "diff --git a/z\u200b.php b/z\u200b.php\n+z\n";
    const std::string patch = "preamble\n" + renamed + spaced + hidden;
    // The text ahead of the first section is passed over, and the section comes back exactly as it
    // stood in the patch.
    EXPECT_EQ(file_section(patch, false, "new.php"), std::pair(renamed, false));
    EXPECT_EQ(file_section(patch, true, "a b.php"), std::pair(spaced, false));
    // The path is given as an earlier answer showed it, with the marker. It still finds the file,
    // the section keeps its raw character, and the true tells the caller that the match was made
    // through the marked form.
    EXPECT_EQ(file_section(patch, true, mark_hidden_chars("z\u200b.php").text), std::pair(hidden, true));
    // A renamed file is found under its new path only.
    EXPECT_EQ(file_section(patch, false, "old.php"), std::nullopt);
}

// The chat's host: the same router as the socket, without the socket.
asio::awaitable<api::Response> conflict(api::Call) {
    // Stands for a route that refuses with a sentence of its own, to see whether that sentence or
    // just the status reaches the host.
    co_return api::error_response({"This task changed while you were editing.", 409});
}

// Reports the stop token the route was given, so the test can see from outside whether a stop got
// this far.
asio::awaitable<api::Response> gone(api::Call call) {
    co_return api::json_response(json{{"gone", call.client_gone.stop_requested()}});
}

TEST(DiffText, NotesStandInForDiffsWithoutText) {
    // A mode is shown by its last three characters, so 100644 becomes 644, while "75" is short
    // enough to stay whole. A missing mode leaves a gap in the sentence. Kinds are matched by
    // exact case: "Binary" isn't "binary" and gets the general sentence with its name in it.
    const std::pair<json, std::optional<std::string>> cases[] = {
        {json::object(), std::nullopt},
        {{{"kind", 3}}, std::nullopt},
        {{{"kind", "lineEndings"}}, std::nullopt},
        {{{"kind", "mode"}, {"oldMode", "100644"}, {"newMode", "100755"}},
         "Only the file's mode changed, from 644 to 755. Nothing inside changed."},
        {{{"kind", "mode"}}, "Only the file's mode changed, from  to . Nothing inside changed."},
        // The last three bytes would split the é.
        {{{"kind", "mode"}, {"oldMode", "\xc3\xa9" "55"}, {"newMode", "75"}},
         "Only the file's mode changed, from  to 75. Nothing inside changed."},
        {{{"kind", "Binary"}}, "No text diff to read (Binary)."},
        {{{"kind", "whitespace"}}, "Only whitespace changed."},
    };
    for (const auto& [diff, note] : cases) EXPECT_EQ(change_note_text(diff), note) << diff.dump();
}

TEST(Hosts, TheChatHostUsesTheRouterInProcess) {
    api::Router router(nullptr);
    // Only POST is registered for this path, which matters for the first check below.
    router.add(api::http::verb::post, "/v1/sites/{name}/tasks", conflict);
    router.add(api::http::verb::get, "/v1/gone", gone);
    ToolHost host = in_process_host(router);
    // Without a site the tool turns to the general list and reads its board before adding. The
    // path exists but not for GET, so the router's 405 comes back and conflict is never reached.
    EXPECT_EQ(testing::run(call_tool(host, "task_add", {{"title", "t"}})).error(), "405 Method Not Allowed");
    auto posted = testing::run(host.post("/v1/sites/shop/tasks", json::object()));
    // The host passes on the route's own sentence, without the status number.
    EXPECT_EQ(posted.error().text(), "This task changed while you were editing.");

    // The answer's stop reaches the route as its client going away, and a tool that hasn't begun.
    std::stop_source stop;
    ToolHost stopping = in_process_host(router, stop.get_token());
    // The same host is asked before and after the stop, so the change in the answer can only come
    // from the token.
    EXPECT_EQ(testing::run(stopping.get("/v1/gone")).value(), json({{"gone", false}}));
    stop.request_stop();
    EXPECT_EQ(testing::run(stopping.get("/v1/gone")).value(), json({{"gone", true}}));
    // There is no workspaces route in this router, so a request would have ended in an error of
    // the router's. This sentence shows that the tool saw the stop first.
    EXPECT_EQ(testing::run(call_tool(stopping, "add_workspace", {{"site", "shop"}, {"branch", "b"}})).error(),
              "Stopped before the add began. Nothing was made.");
}

} // namespace
} // namespace wyvel::agent_tools
