/*
 * Checks how pasted commands, single files and folders of request definitions become calls,
 * folders, environments and warnings, and how the result is then fitted to a site. Most tests hand
 * text to import_calls_document, or a temporary folder to import_calls_from_folder, assert that
 * the import succeeded before reading its lists, and compare the encoded JSON with exact strings.
 * The builder tests instead drive a CallsImport by hand: folders, calls and warnings go in first,
 * and finish_import_summary closes it. Wording, list order and fallback names are part of what is
 * compared, so a change to a message or to a sort order shows up here.
 */
#include "core/calls/import/curl_import.hpp"
#include "core/calls/import/import_apply.hpp"
#include "core/calls/import/importers.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/codec/json_codec.hpp"

#include <fstream>
#include <limits>

#include <gtest/gtest.h>

namespace wyvel::call_import {
namespace {

using nlohmann::json;

// Converting to nlohmann::json sorts object members by key, so the expected strings don't depend
// on the order the codec writes them in. That is why they read auth, body, headers, method, url;
// new expectations have to be written in alphabetical order too.
json request_json(const CallRequest& request) { return json(codec::encode_json(request)); }

// The counted size has to equal the length of what the codec writes, in particular where text and
// JSON differ in length: a quote or a backslash gains a byte, and a control character becomes a
// longer escape. A count taken from the plain string lengths would pass for "plain" and fail for
// the others that need escaping.
TEST(ImportBudget, TheCountingWriterMatchesTheRecordWriterByteForByte) {
    // Built one character at a time because the first character is zero: a string made from a
    // literal would end there and test nothing.
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    // The space after \xff matters to the compiler, since a hex escape takes in any hex digits
    // that follow it directly. The empty string at the end covers members that are present but
    // hold nothing.
    const std::string names[] = {"plain", "say \"hi\"", "back\\slash", controls, "ünïcödé ✓", "bad \xff byte", "\x7f", ""};
    for (const auto& name : names) {
        // The same awkward string goes into the URL, header names and values, body, auth fields
        // and docs, so a member whose escaping was left out of the count shows up as a difference.
        auto request = new_call_request("post", "https://" + name + "/x");
        request.headers = {new_enabled_pair(name, name), {"off", name, false}};
        request.body = api::calls::JsonBody{name};
        request.auth = api::calls::OAuth2Auth{api::calls::Grant::client_credentials, name, name, name, name, name};
        request.docs = name;
        // One call has no folder and the other has one, so the optional member is counted both
        // absent and present.
        for (const ImportedCall& call : {ImportedCall{std::nullopt, name, request}, ImportedCall{"f/" + name, name, request}}) {
            EXPECT_EQ(imported_call_json_size(call), codec::write_json(call).size()) << json(name).dump();
        }
    }
}

// Follows one import from its first folder to its summary. The steps share im, so their order
// matters: the numbered folder names depend on which folders were added before.
TEST(ImportBuilder, NamesKeysAndWarnings) {
    CallsImport im;
    EXPECT_EQ(import_add_folder(im, std::nullopt, "Users"), "Users");
    // Names are trimmed before they are compared, so the padded name still clashes with the first.
    // The numbering starts at 2 and goes on to 3 for the next clash.
    EXPECT_EQ(import_add_folder(im, std::nullopt, " Users "), "Users (2)");
    EXPECT_EQ(import_add_folder(im, std::nullopt, "Users"), "Users (3)");
    // The returned key is the parent's key, a slash and the name. This key, not the bare name, is
    // what later calls and folders must pass as their parent.
    EXPECT_EQ(import_add_folder(im, std::string("Users"), "Admins"), "Users/Admins");
    // A name that is blank once trimmed falls back to a fixed word, so a folder doesn't end up
    // with an empty key, which is how a refusal is reported.
    EXPECT_EQ(import_add_folder(im, std::nullopt, "   "), "Folder");
    // Finding returns the folder that is already there, where adding the same name once more would
    // have made a numbered one.
    EXPECT_EQ(import_find_or_add_folder(im, std::nullopt, "Users"), "Users");
    // Runs of blanks, line breaks included, shrink to one space, and the second argument stands by
    // for a name with nothing in it. The next check shows the cap: 100 letters come back as 80,
    // with no mark for the cut.
    EXPECT_EQ(tidy_import_name("\t two \n  words ", "x"), "two words");
    EXPECT_EQ(tidy_import_name(std::string(100, 'a'), "x"), std::string(80, 'a'));
    // Here the cut is marked, and the mark counts towards the limit: 4 characters are three
    // letters and the ellipsis.
    EXPECT_EQ(cut_to_chars("abcdef", 4), "abc…");
    auto request = new_call_request(" post ", "/x");
    EXPECT_EQ(request.method, "POST");
    // Longer than docs may be: 20,000 letters come back as 11,001 and an ellipsis, 11,002
    // characters in all. The call is kept with shortened docs and isn't refused for them.
    request.docs = std::string(20'000, 'd');
    ASSERT_TRUE(import_add_call(im, std::nullopt, "", std::move(request)));
    EXPECT_EQ(im.calls[0].name, "Untitled call");
    EXPECT_EQ(im.calls[0].request.docs, std::string(11'001, 'd') + "…");
    // A blank environment name gets a fallback in the same way as a folder or a call.
    ASSERT_TRUE(write_imported_environment(im, "", {}));
    EXPECT_EQ(im.environments[0].name, "Environment");

    // 101 different warnings, one repeat and one more new text make 102 distinct ones. The first
    // 100 are kept and a closing line stands for the other 2, which gives the 101 entries expected
    // below. The repeat of "warning 3" isn't counted, or the closing line would say 3.
    for (int i = 0; i < 101; ++i) import_warn(im, "warning " + std::to_string(i));
    import_warn(im, "warning 3");
    import_warn(im, std::string(600, 'w'));
    auto done = finish_import_summary(im);
    ASSERT_EQ(done.warnings.size(), 101u);
    EXPECT_EQ(done.warnings.back(), "…and 2 more warnings.");
    // Dropping warnings doesn't count as cutting the import short; this stays empty unless
    // something was refused for size.
    EXPECT_FALSE(done.truncated_after);

    // The later value wins and also keeps its own later place: a=1, b=2, a=3 becomes b=2, a=3, not
    // a=3, b=2.
    std::vector<CallPair> vars{new_enabled_pair("a", "1"), new_enabled_pair("b", "2"), new_enabled_pair("a", "3")};
    keep_last_per_name(vars);
    EXPECT_EQ(json(codec::encode_json(vars)).dump(), R"([{"name":"b","value":"2"},{"name":"a","value":"3"}])");
}

// A refusal for size is final. What was kept is then the beginning of the source, not a selection
// of whatever happened to be small enough, and the count tells the user where it stopped.
TEST(ImportBuilder, AFullImportRefusesEverythingAfterAndSaysHowManyCallsItKept) {
    CallsImport im;
    // Lowered by hand so that one short call fits and a call with a 300-character URL can't,
    // without building a huge import.
    im.budget.bytes_left = 200;
    EXPECT_TRUE(import_add_call(im, std::nullopt, "one", new_call_request("GET", "/1")));
    EXPECT_FALSE(import_add_call(im, std::nullopt, "two", new_call_request("GET", std::string(300, 'x'))));
    // This call is tiny and is still refused, because the one before it closed the import.
    EXPECT_FALSE(import_add_call(im, std::nullopt, "", new_call_request("GET", "/")));
    // A folder has no false to return, so an empty key is its refusal. Callers have to check for
    // it before using the key as a parent.
    EXPECT_EQ(import_add_folder(im, std::nullopt, "late"), "");
    EXPECT_EQ(finish_import_summary(im).truncated_after, 1u);
}

// One table covers accepted and refused commands. Expected requests show what was dropped as well
// as what was read: an option that leaves no trace in the JSON, such as -sSL, was accepted and
// ignored.
TEST(CurlImport, CommandLines) {
    struct Case {
        // The text as pasted, which may include a shell prompt, line continuations or a second
        // command. Reading stops at ; or &&, so what follows them doesn't reach the request.
        std::string command;
        std::string want;  // the request as JSON, or the refusal
    };
    // Method rows show precedence: -X beats -I, -I beats the POST that -d implies, and -T gives
    // PUT. With -G the data joins the query after --url-query and before the fragment: x=1,
    // page=2, q=1, then #top. Repeated --json texts are joined with nothing between them, repeated
    // cookies with "; ", and a -b value without "=" names a file and is dropped. Credentials split
    // at the first colon, so a:b:c is user a with password b:c. An empty quoted argument counts as
    // the address, so '' is refused although host follows.
    const Case cases[] = {
        {"$ curl host", R"({"method":"GET","url":"http://host"})"},
        {"CURL.EXE host", R"({"method":"GET","url":"http://host"})"},
        {"$curl host", "This isn't a curl command. Paste one that starts with curl."},
        {"/usr/bin/curl host", "This isn't a curl command. Paste one that starts with curl."},
        {"curl -G -d q=1 --url-query page=2 'host/search?x=1#top'", R"({"method":"GET","url":"http://host/search?x=1&page=2&q=1#top"})"},
        {"curl -XPOST host", R"({"method":"POST","url":"http://host"})"},
        {"curl -sSL -X post host", R"({"method":"POST","url":"http://host"})"},
        {"curl --request=PUT host", R"({"method":"GET","url":"http://host"})"},
        {"curl -I -X GET host", R"({"method":"GET","url":"http://host"})"},
        {"curl -I -d x host", R"({"body":{"kind":"text","text":"x"},"method":"HEAD","url":"http://host"})"},
        {"curl -T f.bin -d x host", R"({"body":{"kind":"text","text":"x"},"method":"PUT","url":"http://host"})"},
        {R"(curl --json '{"a":1}' --json '{"b":2}' host)",
         R"({"body":{"kind":"json","text":"{\"a\":1}{\"b\":2}"},"headers":[{"name":"Content-Type","value":"application/json"},{"name":"Accept","value":"application/json"}],"method":"POST","url":"http://host"})"},
        {"curl -b 'a=1;' -b b=2 -b cookies.txt host", R"({"headers":[{"name":"Cookie","value":"a=1; b=2"}],"method":"GET","url":"http://host"})"},
        {"curl -H 'Content-Length: 12' -H ':x' -H 'X-Empty;' -H 'nothing' host", R"({"headers":[{"name":"X-Empty","value":""}],"method":"GET","url":"http://host"})"},
        {"curl -u a:b:c host", R"({"auth":{"kind":"basic","password":"b:c","username":"a"},"method":"GET","url":"http://host"})"},
        {"curl -u solo host", R"({"auth":{"kind":"basic","password":"","username":"solo"},"method":"GET","url":"http://host"})"},
        {R"(curl -F 'file=@"a b.png";type=image/png' --form-string note=@home host)",
         R"({"body":{"kind":"multipart","parts":[{"file":"a b.png","name":"file","value":""},{"name":"note","value":"@home"}]},"method":"POST","url":"http://host"})"},
        {"curl --data-urlencode 'q=a b&c' --data-urlencode '=x y' --data-urlencode 'f@x' host",
         R"({"body":{"kind":"text","text":"q=a+b%26c&x+y&f@x"},"method":"POST","url":"http://host"})"},
        {"curl '{{base}}/users'", R"({"method":"GET","url":"{{base}}/users"})"},
        {"curl host:8000/api", R"({"method":"GET","url":"http://host:8000/api"})"},
        {"curl '' host", "The curl command has no address. Add the URL to call."},
        {"curl host; rm -rf /", R"({"method":"GET","url":"http://host"})"},
        {"curl host && curl other", R"({"method":"GET","url":"http://host"})"},
        {"curl -H $'X-Tab: a\\tb' \"host/$HOME\"", R"({"headers":[{"name":"X-Tab","value":"a\tb"}],"method":"GET","url":"http://host/$HOME"})"},
        {"curl ^\"http://host/a^\" ^\n  -H ^\"X-A: 1^\"", R"({"headers":[{"name":"X-A","value":"1"}],"method":"GET","url":"http://host/a"})"},
        {"curl \"host", "The curl command has a quote that isn't closed. Copy the whole command again."},
        {"curl --oauth2-bearer t0k host", R"({"auth":{"kind":"bearer","token":"t0k"},"method":"GET","url":"http://host"})"},
        {"curl -H 'X-Id: {{$guid}}' host", R"({"headers":[{"name":"X-Id","value":"{{$uuid}}"}],"method":"GET","url":"http://host"})"},
    };
    for (const auto& c : cases) {
        // A success and a refusal both come down to a string, so one comparison serves both and a
        // row that flips from one to the other prints the text it got instead.
        auto got = import_curl(c.command);
        EXPECT_EQ(got ? request_json(*got).dump() : got.error(), c.want) << c.command;
    }
}

TEST(RequestParts, BodiesFromContentAndDynamicVariables) {
    struct Case {
        // No value means that no content type was stated, and the kind is then worked out from the
        // text alone.
        std::optional<std::string> type;
        std::string text;
        std::string want;
    };
    // Without a type the text must fit to be more than text: "a=1&b" has a piece without "=", "a=1
    // b=2" has a raw space, and "{nope" doesn't parse. A stated type is believed even when the
    // text is broken, so the same "{nope" becomes a JSON body; letter case and parameters such as
    // charset don't matter. Empty JSON content is no body at all. Form decoding skips the empty
    // piece in "a=1&&b=x+y%26z" and turns the value into "x y&z".
    const Case cases[] = {
        {std::nullopt, "a=1&b=2", R"({"fields":[{"name":"a","value":"1"},{"name":"b","value":"2"}],"kind":"form"})"},
        {std::nullopt, "a=1&b", R"({"kind":"text","text":"a=1&b"})"},
        {std::nullopt, "a=1 b=2", R"({"kind":"text","text":"a=1 b=2"})"},
        {std::nullopt, R"({"a":1})", R"({"kind":"json","text":"{\"a\":1}"})"},
        {std::nullopt, "{nope", R"({"kind":"text","text":"{nope"})"},
        {"Application/JSON; charset=utf-8", "{nope", R"({"kind":"json","text":"{nope"})"},
        {"application/json", "", R"({"kind":"none"})"},
        {"application/x-www-form-urlencoded", "a=1&&b=x+y%26z", R"({"fields":[{"name":"a","value":"1"},{"name":"b","value":"x y&z"}],"kind":"form"})"},
        {"text/xml", "<a/>", R"({"kind":"xml","text":"<a/>"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json(codec::encode_json(body_kind_of_content(c.type, c.text))).dump(), c.want) << c.text;
    }
    // Several spellings lead to one variable, and arguments are dropped because the replacement
    // takes none: {{$randomInt 1 9}} becomes {{$randomInt}}. The bare $guid at the end has no
    // braces and stays as it is.
    EXPECT_EQ(scan_dynamic_vars("{{$guid}} {{ $randomUUID }} {{$randomInt 1 9}} {{$timestamp -1 d}} {{$isoTimestamp}} $guid"),
              "{{$uuid}} {{$uuid}} {{$randomInt}} {{$timestamp}} {{$now}} $guid");
    // The name ends where a word does: punctuation beyond ASCII ends it, letters and marks don't.
    const std::pair<std::string, std::string> boundaries[] = {
        {"{{$timestamp— 1d}}", "{{$timestamp}}"},
        {"{{$randomInt (1, 9)}}", "{{$randomInt}}"},
        {"{{$timestampé}}", "{{$timestampé}}"},
        {"{{$randomInt́}}", "{{$randomInt́}}"},
        {"{{$timestamp_x}}", "{{$timestamp_x}}"},
    };
    // Where the word runs on, the longer name is not a known variable, so the whole text comes
    // back untouched, braces included. Cutting it at the known part would turn {{$timestamp_x}}
    // into a different variable.
    for (const auto& [text, want] : boundaries) EXPECT_EQ(scan_dynamic_vars(text), want) << text;
}

// The checks run from cheap to specific: size, then emptiness, then what kind of document it is.
TEST(TextImport, DetectionOrderAndFileNames) {
    // One byte over the limit is reported as 21 MB because the size is rounded up; rounding down
    // would say 20 MB and contradict the limit in the same sentence. The text is all blanks, so
    // this also shows that size is checked before emptiness.
    EXPECT_EQ(import_calls_document(std::nullopt, std::string(max_import_text + 1, ' ')).error(),
              "This is 21 MB. Quenlo imports files up to 20 MB: export a smaller part, or split it.");
    // A byte order mark is not content: a file holding nothing else counts as empty, not as
    // unrecognised.
    EXPECT_EQ(import_calls_document(std::nullopt, "\xEF\xBB\xBF").error(),
              "There's nothing to import. Paste a curl command or pick a file.");
    // These three have the start of a known format with nothing behind it. They get the general
    // refusal, not one from the curl or request-file importer.
    EXPECT_EQ(import_calls_document(std::nullopt, "[]").error(), std::string(unrecognised_text));
    EXPECT_EQ(import_calls_document(std::nullopt, "curl").error(), std::string(unrecognised_text));
    EXPECT_EQ(import_calls_document(std::nullopt, "GET").error(), std::string(unrecognised_text));
    // A HAR log whose entries member is there at all is the HAR importer's to refuse, null included.
    for (const auto* har : {R"({"log":{"entries":null}})", R"({"log":{"entries":{}}})"}) {
        EXPECT_EQ(import_calls_document(std::nullopt, har).error(),
                  "This HAR file has no requests in it. Save it again with the requests listed.")
            << har;
    }
    // Without an entries member the log isn't taken for HAR, so the refusal is the general one.
    EXPECT_EQ(import_calls_document(std::nullopt, R"({"log":{"pages":[]}})").error(), std::string(unrecognised_text));
    // With no file name to go by, a method followed by an address is enough for a request file,
    // where the bare method above was not.
    EXPECT_EQ(import_calls_document(std::nullopt, "GET http://shop.test/a")->calls.size(), 1u);
    // The name decides first: a curl command in a .http file is a request line.
    auto http = import_calls_document("x.http", "curl http://a/b");
    ASSERT_TRUE(http) << http.error();
    // The line has no method the format knows, so the whole of it, the word curl included, becomes
    // the address.
    EXPECT_EQ(http->calls[0].request.url, "curl http://a/b");
    // The extension is matched without regard to case. It also settles the format, so the refusal
    // can speak of a missing method block instead of an unknown file.
    EXPECT_EQ(import_calls_document("X.BRU", "meta {\n}\n").error(),
              "This .bru file has no request in it (a get, post or other method block). Import the collection's folder "
              "to bring in its folders too.");
    // A block that lists secret names holds no values, so the text is accepted as an environment
    // and the user is told to fill them in.
    auto environment = import_calls_document(std::nullopt, "vars:secret [\n  token\n]\n");
    ASSERT_TRUE(environment) << environment.error();
    EXPECT_EQ(environment->warnings, std::vector<std::string>{"Secret values weren't imported. Fill them in under the environment."});
    // The document gives no name, so the file name without its extension is used. The method is
    // trimmed and upper-cased on the way, as " get " shows.
    auto yaml = import_calls_document("ping.yml", "request:\n  method: ' get '\n  url: /ping\n");
    ASSERT_TRUE(yaml) << yaml.error();
    EXPECT_EQ(yaml->calls[0].name, "ping");
    EXPECT_EQ(yaml->calls[0].request.method, "GET");
    // This document has the marks of two formats, and openapi wins over request. The unquoted 3.1
    // is a number in YAML and still has to be read as a version.
    auto openapi_yaml = import_calls_document(std::nullopt, "openapi: 3.1\npaths:\n  /a:\n    get: {}\nrequest: {}\n");
    ASSERT_TRUE(openapi_yaml) << openapi_yaml.error();
    EXPECT_EQ(openapi_yaml->calls[0].name, "GET /a");
}

// Packs the request-file syntax into two blocks, so a block that ends too early or too late also
// shows up in the number of calls.
TEST(HttpFileImport, BlocksNamesBodiesAndVariables) {
    // The first block names itself twice, with and without "=", and the later name wins. Its
    // indented line continues the URL, giving x&b=2, and the protocol version is dropped. The
    // GraphQL header only selects the body kind, so it is missing from the result; the JSON after
    // the blank line becomes the variables. In the second block the name comes from the separator
    // line, the handler is left out with a warning, and "< ./body.json" is kept as a path.
    auto got = import_calls_document(
        std::nullopt,
        "###\n# @name = first\n// @name second\nget https://a/x http/1.1\n  &b=2\nX-Request-Type: GraphQL\n\nquery { a }\n\n"
        "{\"v\":1}\n\n\n### named ##\n> {% client.test() %}\nPOST /y\n\n< ./body.json\n");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->calls.size(), 2u);
    EXPECT_EQ(got->calls[0].name, "second");
    EXPECT_EQ(request_json(got->calls[0].request).dump(),
              R"({"body":{"kind":"graphql","query":"query { a }","variables":"{\"v\":1}"},"method":"GET","url":"https://a/x&b=2"})");
    EXPECT_EQ(got->calls[1].name, "named ##");
    EXPECT_EQ(request_json(got->calls[1].request).dump(), R"({"body":{"kind":"file","path":"./body.json"},"method":"POST","url":"/y"})");
    EXPECT_EQ(got->warnings, std::vector<std::string>{"Response handlers and pre-request scripts were left out: Quenlo doesn't "
                                                      "run scripts. Use checks and kept values instead."});
    // The name is what follows "###", trimmed, less the "#" it then starts with.
    for (const auto& [line, name] : std::vector<std::pair<std::string, std::string>>{
             {"### ## Named ##", "Named ##"}, {"####Named", "Named"}, {"###   # a #", "a #"}, {"###\t###", "GET /z"}}) {
        // The last row has nothing left once its marks are removed, so the call is named after its
        // request line. In "###   # a #" just the leading mark goes, and the closing one stays
        // part of the name.
        auto named = import_calls_document("x.http", line + "\nGET /z\n");
        ASSERT_TRUE(named) << named.error();
        ASSERT_EQ(named->calls.size(), 1u) << line;
        EXPECT_EQ(named->calls[0].name, name) << line;
    }
    // Comments alone make no request, and the .http name makes this the request-file importer's
    // refusal, with a hint on what to add.
    EXPECT_EQ(import_calls_document("a.http", "# only a comment\n").error(),
              "This .http file has no requests in it. Add a line like GET http://shop.test/api/users, then import it again.");
}

// One file uses most block kinds at once, so the expected JSON also shows how they combine, such
// as a path parameter that touches both the URL and the variables.
TEST(BruImport, RequestBlocks) {
    // The :id segment becomes {{id}} and its value a variable. Query x is already in the URL and
    // isn't repeated, while the disabled y has no place there and is kept as a disabled parameter.
    // Quotes are removed from a header's name but not from its value. The JSON body loses the two
    // spaces of block indentation and keeps its own. The script block holds blanks alone, so it
    // causes no warning.
    auto got = import_calls_document(
        "users.bru",
        "meta {\n  name: Get user\n  ~seq: 007\n}\n\nget {\n  url: {{base}}/users/:id?x=1\n  body: json\n  auth: awsv4\n}\n\n"
        "params:query {\n  x: 1\n  ~y: 2\n}\n\nparams:path {\n  id: 7\n}\n\nheaders {\n  \"X-Key\": \"quoted\"\n  ~Off: 1\n}\n\n"
        "body:json {\n  {\n    \"a\": 1\n  }\n}\n\nvars:post-response {\n  token: res.body.data[0].token\n  seen: res.headers['x-seen']\n"
        "  code: res.status\n}\n\nassert {\n  res.status: eq 200\n  res.body.count: gt 5\n  res.status: gte 1\n  res.cookies: eq 1\n}\n\n"
        "docs {\n  Reads one user.\n}\n\nscript:pre-request {\n  \n}\n");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->calls.size(), 1u);
    EXPECT_EQ(got->calls[0].name, "Get user");
    // res.body.data[0].token turns into the path $.data[0].token, and eq and gt turn into is and
    // over. Of four assertions two survive; the other two appear as warnings below.
    EXPECT_EQ(request_json(got->calls[0].request).dump(),
              R"({"body":{"kind":"json","text":"{\n  \"a\": 1\n}"},"captures":[{"from":{"kind":"json","path":"$.data[0].token"},"into":"token"},{"from":{"kind":"header","name":"x-seen"},"into":"seen"}],"checks":[{"op":"is","target":{"kind":"status"},"value":"200"},{"op":"over","target":{"kind":"json","path":"$.count"},"value":"5"}],"docs":"Reads one user.","headers":[{"name":"X-Key","value":"\"quoted\""},{"enabled":false,"name":"Off","value":"1"}],"method":"GET","params":[{"enabled":false,"name":"y","value":"2"}],"url":"{{base}}/users/{{id}}?x=1","vars":[{"name":"id","value":"7"}]})");
    // The order is fixed too: auth first, then captured values, then assertions. What can't be
    // carried over is left out and named, and the rest of the call is still imported.
    EXPECT_EQ(got->warnings,
              (std::vector<std::string>{
                  "Quenlo doesn't sign in with awsv4 auth, so calls that use it were imported without it. Set their auth by hand.",
                  "The post-response variable code reads res.status, which Quenlo can't keep. Keep a value from the body or a header instead.",
                  "The assertion res.status gte was left out: Quenlo checks with is, is not, under, over, contains, exists and matches.",
                  "The assertion on res.cookies was left out: Quenlo can't check that."}));
}

// Block lines end in any Unicode blank, as editors leave them: a no-break space or an ideographic
// space after a bracket still opens or closes the block.
TEST(BruImport, BracketLinesEndInUnicodeBlanks) {
    auto got = import_calls_document("a.bru", "meta {\xC2\xA0\n  name: Blank ends\n}\xE3\x80\x80\nget {\n  url: /a\n}\xC2\xA0\n"
                                              "headers {\n  X-A: 1\n}\n");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->calls.size(), 1u);
    EXPECT_EQ(got->calls[0].name, "Blank ends");
    EXPECT_EQ(got->calls[0].request.url, "/a");
    // The header block comes after the get block's closing bracket and no-break space, so finding
    // its one header shows that the bracket did close the block.
    ASSERT_EQ(got->calls[0].request.headers.size(), 1u);
}

// A key written twice in the method block reads as its first line, as every other block's does,
// even when that line is blank.
TEST(BruImport, TheMethodBlocksFirstLineOfAKeyCounts) {
    // The first url and the first body are blank, so the call has an empty URL and no body, even
    // though a body:json block follows. The first auth is bearer, so the later none has no effect.
    // Taking the last line, or the first that isn't blank, would change the result below.
    auto got = import_calls_document("a.bru", "post {\n  url:\n  url: /second\n  body:\n  body: json\n  auth: bearer\n  auth: none\n}\n"
                                              "body:json {\n  {}\n}\nauth:bearer {\n  token: t\n}\n");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->calls.size(), 1u);
    EXPECT_EQ(request_json(got->calls[0].request).dump(),
              R"({"auth":{"kind":"bearer","token":"t"},"method":"POST","url":""})");
}

// Order numbers are read strictly: at most one sign, then digits and nothing else. Whatever
// doesn't fit reads as 0, so a bad number affects sorting but doesn't fail the import.
TEST(BruImport, SeqIsASignedDecimalNumber) {
    // A number out of range gives 0 and isn't clamped: 9223372036854775807 is read, one more is
    // not. The smallest value comes from numeric_limits because its literal would be the negation
    // of a number that doesn't fit the type.
    const std::pair<std::string_view, std::int64_t> cases[] = {
        {"007", 7},  {"+3", 3},   {"-4", -4},  {"+-5", 0}, {"-+5", 0}, {"--5", 0}, {"+", 0}, {"-", 0},
        {"", 0},     {"1.5", 0},  {"2a", 0},   {" 2", 0},  {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}, {"9223372036854775808", 0},
    };
    for (const auto& [text, seq] : cases) EXPECT_EQ(read_seq(text), seq) << text;
}

TEST(PostmanImport, AuthKindsAndNesting) {
    // json::array is spelled out because a braced list alone may be taken for an object or for one
    // more level of nesting. The innermost item also uses the short form in which a request is
    // just its address.
    json deep = json::array({{{"name", "call"}, {"request", "http://a/top"}}});
    // Wraps the call in 40 folders, well past the depth that is followed.
    for (int i = 0; i < 40; ++i) deep = json::array({{{"name", "f"}, {"item", deep}}});
    json collection = {{"info", {{"name", "Deep"}, {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/"}}},
                       {"item", deep},
                       {"auth", {{"type", "apikey"}, {"apikey", {{"key", "X-Key"}, {"value", "k"}, {"in", "query"}}}}}};
    auto got = import_calls_document(std::nullopt, collection.dump());
    ASSERT_TRUE(got) << got.error();
    // The collection itself is the first folder, so 33 of the 40 nested ones came through. The
    // call sat below the cut and is gone with them, which one warning reports instead of one for
    // each level.
    EXPECT_EQ(got->folders.size(), 34u);
    EXPECT_TRUE(got->calls.empty());
    EXPECT_EQ(got->warnings, std::vector<std::string>{"Folders nested more than 32 deep were left out."});
    // Auth set on the collection lands on its top folder and isn't copied into calls.
    EXPECT_EQ(json(codec::encode_json(got->folders[0].auth)).dump(), R"({"in":"query","kind":"apiKey","name":"X-Key","value":"k"})");

    // The address is given in parts and has to be put together: protocol, host labels joined by
    // dots, path pieces by slashes. The enabled query goes into the URL and the disabled one
    // becomes a disabled parameter. Headers come as one text with a line for each, and "broken" is
    // dropped for want of a colon.
    json item = {{"name", "u"},
                 {"request",
                  {{"method", "patch"},
                   {"url", {{"protocol", "p"}, {"host", {"a", "b"}}, {"path", {"one", ":id"}},
                            {"query", {{{"key", "x"}, {"value", "1"}}, {{"key", "y"}, {"value", "2"}, {"disabled", true}}}},
                            {"variable", {{{"key", "id"}, {"value", 7}}}}}},
                   {"header", "A: 1\nbroken"},
                   {"body", {{"mode", "raw"}, {"raw", "<a/>"}}},
                   {"auth", {{"type", "oauth2"}, {"oauth2", {{"grant_type", "password"}}}}}}}};
    auto one = import_calls_document(std::nullopt, json({{"info", {{"name", "x"}}}, {"item", {item}}}).dump());
    ASSERT_TRUE(one) << one.error();
    // The raw body says nothing of its language, so <a/> stays text and isn't guessed to be XML.
    // The password grant has no counterpart here and comes out as authorizationCode with empty
    // fields. The number 7 becomes the text "7".
    EXPECT_EQ(request_json(one->calls[0].request).dump(),
              R"({"auth":{"auth_url":"","client_id":"","client_secret":"","grant":"authorizationCode","kind":"oauth2","scopes":"","token_url":""},"body":{"kind":"text","text":"<a/>"},"headers":[{"name":"A","value":"1"}],"method":"PATCH","params":[{"enabled":false,"name":"y","value":"2"}],"url":"p://a.b/one/{{id}}?x=1","vars":[{"name":"id","value":"7"}]})");
}

// A browser recording holds far more than API calls, so the test mixes both: nine entries go in
// and four calls come out.
TEST(HarImport, AssetsRepeatsAndHosts) {
    json entries = json::array();
    auto entry = [](std::string method, std::string url, json extra = json::object()) {
        json e = {{"request", {{"method", method}, {"url", url}, {"headers", {{{"name", ":authority"}, {"value", "a"}}, {{"name", "Host"}, {"value", "a"}}, {{"name", "Cookie"}, {"value", "c=1"}}}}}}};
        // update replaces whole top-level members. An entry that passes its own request, as the
        // form posts below do, therefore loses the default headers and must give method and url
        // again.
        e.update(extra);
        return e;
    };
    // The port makes this a different address from the next entry, so it isn't a repeat, yet both
    // go into the folder a.test, which is named without the port.
    entries.push_back(entry("GET", "https://a.test:8443/x"));
    entries.push_back(entry("GET", "https://a.test/x"));
    entries.push_back(entry("GET", "https://a.test/x"));
    // An asset is recognised in two ways: here by the recorded resource type, whatever its letter
    // case, and in the next entry by the response's MIME type without its parameters.
    entries.push_back(entry("GET", "https://a.test/logo.png", {{"_resourceType", "Image"}}));
    entries.push_back(entry("GET", "https://a.test/app.js", {{"response", {{"content", {{"mimeType", "text/javascript; charset=utf-8"}}}}}}));
    // A socket address isn't a call. It is left out, and neither of the two warning counts
    // includes it.
    entries.push_back(entry("GET", "wss://a.test/socket"));
    // The body is part of what makes a request the same: a=1 and a=2 are both kept, and the second
    // a=2 is a repeat.
    for (const auto* text : {"a=1", "a=2", "a=2"}) {
        entries.push_back(entry("POST", "https://b.test/form", {{"request", {{"method", "POST"}, {"url", "https://b.test/form"},
                                                                            {"postData", {{"mimeType", "application/x-www-form-urlencoded"}, {"text", text}}}}}}));
    }
    auto got = import_calls_document(std::nullopt, json({{"log", {{"entries", entries}}}}).dump());
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->folders.size(), 2u);
    EXPECT_EQ(got->folders[0].name, "a.test");
    ASSERT_EQ(got->calls.size(), 4u);
    EXPECT_EQ(got->calls[3].folder, "b.test");
    // The :authority and Host headers repeat what the URL says and are dropped, while Cookie
    // stays.
    EXPECT_EQ(json(codec::encode_json(got->calls[0].request.headers)).dump(), R"([{"name":"Cookie","value":"c=1"}])");
    // Two assets and two repeats, one of them a GET and the other a POST. Both are counted over
    // the whole recording, not per host.
    EXPECT_EQ(got->warnings, (std::vector<std::string>{"Left out 2 requests for the page's images, fonts, stylesheets and scripts.",
                                                       "Left out 2 requests that repeat one already imported."}));
}

// Parent folders are made first because ofstream doesn't create them. Binary mode keeps line
// endings as written, and the temporary stream closes at the end of its statement, so the file is
// complete before an import reads it.
void write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FolderImport, OpenCollectionFoldersOrderAndDefaults) {
    testing::TempFolder temp;
    const auto dir = temp.path();
    // The temporary folder's own name isn't predictable, so the name here also makes the expected
    // folder keys stable. Auth in this file belongs to the whole collection and ends up on the top
    // folder.
    write(dir / "opencollection.yml", "info:\n  name: Shop\nrequest:\n  auth:\n    type: bearer\n    token: '{{token}}'\n");
    // Differs from the settings file by its extension alone and is read as an ordinary request,
    // named after the file.
    write(dir / "opencollection.yaml", "http:\n  url: /top\n");
    // The path uses :id twice and both are replaced, but the call gets a single variable for them.
    write(dir / "users" / "admins" / "list.yml", "info:\n  name: List admins\nhttp:\n  method: get\n  url: /admins/:id/:id\n"
                                                 "  params:\n    - name: id\n      type: path\n      value: '7'\n");
    // Written before a.yml but numbered 2, so it must come out after it: the order is set by seq,
    // not by when the files were made.
    write(dir / "users" / "b.yml", "info:\n  seq: 2\nhttp:\n  url: /b\n  body:\n    type: formUrlEncoded\n    data:\n"
                                   "      - name: a\n        value: 1\n");
    write(dir / "users" / "a.yml", "info:\n  seq: 1\nhttp:\n  url: /a\nruntime:\n  variables:\n    - name: code\n"
                                   "      value: res.status\n      scope: response\n");
    // Gives the folder a display name. The key uses it as well, which is why the calls inside are
    // under Shop/users/Admins and not admins.
    write(dir / "users" / "admins" / "folder.yml", "info:\n  name: Admins\n  seq: 1\n");
    // The file does contain a value for the secret. The import must keep the name and drop the
    // value, so "leaked" may not appear in the encoded environments below.
    write(dir / "environments" / "local.yml", "variables:\n  - name: token\n    secret: true\n    value: leaked\n  - name: base\n    value: x\n");
    write(dir / "notes.txt", "not a request");
    auto got = import_calls_from_folder(dir);
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> folders, calls;
    for (const auto& f : got->folders) folders.push_back(f.key + "=" + f.name);
    // A dash stands for a call without a folder, so one that lost its folder is visible in the
    // list instead of failing on an empty optional.
    for (const auto& c : got->calls) calls.push_back(c.folder.value_or("-") + ":" + c.name + " " + c.request.url);
    EXPECT_EQ(folders, (std::vector<std::string>{"Shop=Shop", "Shop/users=users", "Shop/users/Admins=Admins"}));
    // A folder's own requests come before those of its subfolders.
    EXPECT_EQ(calls, (std::vector<std::string>{"Shop:opencollection /top", "Shop/users:a /a", "Shop/users:b /b",
                                               "Shop/users/Admins:List admins /admins/{{id}}/{{id}}"}));
    EXPECT_EQ(json(codec::encode_json(got->folders[0].auth)).dump(), R"({"kind":"bearer","token":"{{token}}"})");
    EXPECT_EQ(json(codec::encode_json(got->calls[3].request.vars)).dump(), R"([{"name":"id","value":"7"}])");
    EXPECT_EQ(json(codec::encode_json(got->environments)).dump(),
              R"([{"name":"local","vars":[{"name":"token","secret":true},{"name":"base","value":"x"}]}])");
    EXPECT_EQ(got->warnings,
              (std::vector<std::string>{
                  "The post-response variable code reads res.status, which Quenlo can't keep. Keep a value from the body or a header instead.",
                  "Secret values weren't imported. Fill them in under the environment."}));
    // A settings file that can't be read stops the import, though the requests beside it are fine.
    // The error gives the path relative to the chosen folder, so the user can find the file.
    write(dir / "users" / "folder.yml", "info: [\n");
    EXPECT_TRUE(import_calls_from_folder(dir).error().starts_with("users/folder.yml can't be imported: ")) << import_calls_from_folder(dir).error();
}

// A null member is no member: a null info leaves the name and order to meta. A name given as a
// number is that number's text; a null collection name falls back to the folder's own.
TEST(FolderImport, OpenCollectionNullAndNumberMembers) {
    testing::TempFolder temp;
    // A subfolder with a known name, because the fallback being tested is the folder's own name.
    const auto dir = temp.path() / "shop-api";
    // The second name sits outside info and isn't used as a substitute for the null one.
    write(dir / "opencollection.yml", "info:\n  name: null\nname: Ignored\n");
    write(dir / "users" / "a.yml", "info: null\nmeta:\n  name: Second\n  seq: 2\nhttp:\n  url: /a\n");
    write(dir / "users" / "b.yml", "meta:\n  name: First\n  seq: 1\nhttp:\n  url: /b\n");
    write(dir / "environments" / "local.yml", "name: 2024\nvariables:\n  - name: base\n    value: x\n");
    // An empty name is treated like a missing one, so this environment is called stage after its
    // file.
    write(dir / "environments" / "stage.yml", "name: ''\nvariables: []\n");
    auto got = import_calls_from_folder(dir);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->folders[0].name, "shop-api");
    std::vector<std::string> calls, environments;
    for (const auto& c : got->calls) calls.push_back(c.name + " " + c.request.url);
    for (const auto& e : got->environments) environments.push_back(e.name);
    // File order would put a.yml first; the numbers from meta put b.yml first, which shows that
    // they were read although info is present and null in one file.
    EXPECT_EQ(calls, (std::vector<std::string>{"First /b", "Second /a"}));
    EXPECT_EQ(environments, (std::vector<std::string>{"2024", "stage"}));
}

// A Bruno collection's folders come from its requests' paths, so a settings file among the
// environments makes no folder; requests go by seq in their folder, and folders by seq among siblings.
TEST(FolderImport, BrunoFoldersComeFromRequestsAndGoBySeq) {
    testing::TempFolder temp;
    const auto dir = temp.path() / "shop-api";
    // A name of blanks counts as no name, so the collection is called after its folder.
    write(dir / "bruno.json", R"({"name": "  "})");
    write(dir / "top.bru", "get {\n  url: /top\n}\n");
    write(dir / "users" / "b.bru", "meta {\n  seq: 2\n}\nget {\n  url: /b\n}\n");
    write(dir / "users" / "a.bru", "meta {\n  seq: 1\n}\nget {\n  url: /a\n}\n");
    // Has no number and comes first, as a 0 would ahead of 1 and 2.
    write(dir / "users" / "c.bru", "get {\n  url: /c\n}\n");
    // The folders z and y hold just a settings file and are kept even so. The numbers put z before
    // y, against the alphabet; y has no name of its own and keeps the folder's.
    write(dir / "users" / "z" / "folder.bru", "meta {\n  name: Zed\n  seq: 1\n}\n");
    write(dir / "users" / "y" / "folder.bru", "meta {\n  seq: 2\n}\n");
    // Among environments the file name folder has no special meaning: this gives an environment
    // called folder with no variables, not a folder.
    write(dir / "environments" / "folder.bru", "meta {\n  name: Not a folder\n}\n");
    // The disabled variable is dropped, while the secret is kept by name without a value.
    write(dir / "environments" / "local.bru", "vars {\n  base: x\n  ~off: y\n}\nvars:secret [\n  tok\n]\n");
    auto got = import_calls_from_folder(dir);
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> folders, calls;
    for (const auto& f : got->folders) folders.push_back(f.key + "=" + f.name);
    for (const auto& c : got->calls) calls.push_back(c.folder.value_or("-") + ":" + c.name + " " + c.request.url);
    EXPECT_EQ(folders, (std::vector<std::string>{"shop-api=shop-api", "shop-api/users=users", "shop-api/users/Zed=Zed",
                                                 "shop-api/users/y=y"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"shop-api:top /top", "shop-api/users:c /c", "shop-api/users:a /a",
                                               "shop-api/users:b /b"}));
    EXPECT_EQ(json(codec::encode_json(got->environments)).dump(),
              R"([{"name":"folder","vars":[]},{"name":"local","vars":[{"name":"base","value":"x"},{"name":"tok","secret":true}]}])");
    EXPECT_EQ(got->warnings, std::vector<std::string>{"Secret values weren't imported. Fill them in under the environment."});
}

// Covers a folder of plain request files: which files are picked up, which subfolders are passed
// over and what stops the listing.
TEST(FolderImport, RequestFilesAndListingLimits) {
    testing::TempFolder temp;
    const auto dir = temp.path();
    write(dir / "api.http", "@base = http://a\n\nGET {{base}}/x\n");
    // The extension matches in upper case too, and the folder made for the file keeps the spelling
    // of its name.
    write(dir / "sub" / "API.HTTP", "GET /y\n");
    // Tool and dependency folders are skipped even when they hold files with the right extension;
    // the count of two calls below depends on it.
    write(dir / "node_modules" / "x.http", "GET /hidden\n");
    write(dir / ".git" / "y.http", "GET /hidden\n");
    auto got = import_calls_from_folder(dir);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->calls.size(), 2u);
    EXPECT_EQ(got->folders[0].name, "api");
    EXPECT_EQ(got->folders[1].name, "API");
    // A link that leads out of the chosen folder ends the import with an error that names it.
    // Skipping it silently would leave the user with a call missing and no reason given.
    std::filesystem::create_symlink("/etc/passwd", dir / "out.http");
    EXPECT_EQ(import_calls_from_folder(dir).error(), "out.http links outside the folder. Replace the link with the file itself.");
    std::filesystem::remove(dir / "out.http");
    const auto empty = dir / "empty";
    std::filesystem::create_directories(empty);
    // A folder with nothing to read gets the same refusal as unknown text.
    EXPECT_EQ(import_calls_from_folder(empty).error(), std::string(unrecognised_text));
}

// Which importer a folder gets: a collection.yml marks a calls project only when it names its site.
TEST(FolderImport, ACollectionFileThatNamesItsSiteMarksACallsProject) {
    struct Case {
        std::string collection;
        // Whether the folder also holds a project-style call, p.yml, beside its two request files.
        bool project_call;
        std::vector<std::string> urls;
    };
    // The first two rows name a site, so the request files are ignored even when that leaves no
    // calls at all. A missing site, an empty one and a file that doesn't parse have the same
    // effect: the request files are read and p.yml is ignored. The broken YAML isn't an error
    // here, because the file only helps to decide.
    for (const auto& c : std::vector<Case>{{"version: 1\nsite: shop\n", false, {}},
                                           {"version: 1\nsite: shop\n", true, {"/p"}},
                                           {"version: 1\n", true, {"/h", "/s"}},
                                           {"version: 1\nsite: ''\n", false, {"/h", "/s"}},
                                           {"site: [\n", true, {"/h", "/s"}}}) {
        // The rows share the same checks, so a failure needs the row's text to be told apart.
        SCOPED_TRACE(c.collection + (c.project_call ? " with a call" : ""));
        testing::TempFolder temp;
        const auto dir = temp.path();
        write(dir / "collection.yml", c.collection);
        if (c.project_call) write(dir / "p.yml", "request: {method: GET, url: /p}\n");
        write(dir / "a.HTTP", "GET /h\n");
        write(dir / "sub" / "a.http", "GET /s\n");
        auto got = import_calls_from_folder(dir);
        ASSERT_TRUE(got) << got.error();
        std::vector<std::string> urls;
        for (const auto& call : got->calls) urls.push_back(call.request.url);
        EXPECT_EQ(urls, c.urls);
    }
    // Without request files a collection.yml that names no site still reads as a calls project.
    testing::TempFolder temp;
    write(temp.path() / "collection.yml", "version: 1\n");
    write(temp.path() / "p.yml", "request: {method: GET, url: /p}\n");
    auto got = import_calls_from_folder(temp.path());
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->calls.size(), 1u);
    EXPECT_EQ(got->calls[0].request.url, "/p");
}

TEST(TextImport, DeeplyNestedJsonIsRefusedNotFollowed) {
    // The brackets and braces match up, so depth is the one thing wrong with this text. Following
    // 200,000 levels by recursion could exhaust the stack; the reader has to give up with an
    // ordinary error instead.
    const std::string deep = R"({"openapi":"3.0.0","paths":{"/a":{"post":{"requestBody":{"content":{"application/json":{"example":)" +
                             std::string(200'000, '[') + std::string(200'000, ']') + "}}}}}}}";
    auto got = import_calls_document(std::nullopt, deep);
    ASSERT_FALSE(got);
    // The message is cut to 200 characters in the failure output, in case it quotes the input.
    EXPECT_TRUE(got.error().starts_with("This looks like JSON but doesn't read as JSON: ")) << got.error().substr(0, 200);
}

// A mapping's key is the text of the value it reads as, so `~` and `null` name one member.
TEST(YamlDocument, KeysAreTheTextOfWhatTheyReadAs) {
    // Numbers are rewritten in their plain form, so 0x10 becomes "16" and 1.50 becomes "1.5",
    // while quoted keys stay as typed. Two spellings of one number clash and the later wins: 10: a
    // and 0xA: b leave just "10":"b". A list used as a key turns into its JSON text.
    const struct {
        std::string yaml;
        std::string json;
    } cases[] = {
        {"~: a", R"({"null":"a"})"},
        {"TRUE: a\nfalse: b", R"({"true":"a","false":"b"})"},
        {"0x10: a\n1.50: b\n-3: c", R"({"16":"a","1.5":"b","-3":"c"})"},
        {"'0x10': a\n\"~\": b\nname: c", R"({"0x10":"a","~":"b","name":"c"})"},
        {"10: a\n0xA: b", R"({"10":"b"})"},
        {"[x, y]: a", R"({"[\"x\",\"y\"]":"a"})"},
    };
    for (const auto& c : cases) {
        auto read = read_yaml_document(c.yaml);
        ASSERT_TRUE(read) << c.yaml << ": " << read.error();
        // Compared without the detour through sorted JSON, so member order counts: TRUE is written
        // before false and must stay there.
        EXPECT_EQ(read->dump(), c.json) << c.yaml;
    }
}

TEST(InsomniaImport, CollectionExportsAndTemplateTags) {
    // The prefix in {{ _.base }} is removed, and the uuid tag becomes a built-in variable. The
    // response tag has no equivalent, so it stays in the header as text and causes the warning.
    auto got = import_calls_document(
        std::nullopt,
        "type: collection.insomnia.rest/5.0\nname: Shop\ncollection:\n  - name: Users\n    environment:\n      db:\n        host: h\n"
        "    children:\n      - name: List\n        url: \"{{ _.base }}/users?id={% uuid 'v4' %}\"\n        method: get\n"
        "        headers:\n          - name: X-Last\n            value: \"{% response 'body', 'req_1', '$.id' %}\"\n"
        "environments:\n  name: Base\n  data:\n    base: https://shop.test\n  subEnvironments:\n    - name: Staging\n"
        "      data:\n        base: https://staging\n        extra: 1\n");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->calls.size(), 1u);
    EXPECT_EQ(got->calls[0].folder, "Shop/Users");
    EXPECT_EQ(got->calls[0].request.url, "{{base}}/users?id={{$uuid}}");
    // Nested settings are flattened with dots, so db with host inside becomes db.host. The top
    // folder is at index 0, which makes Users index 1.
    EXPECT_EQ(json(codec::encode_json(got->folders[1].vars)).dump(), R"([{"name":"db.host","value":"h"}])");
    // The base environment isn't listed beside its sub-environment, and where both set base the
    // sub-environment's value is the one kept.
    EXPECT_EQ(json(codec::encode_json(got->environments)).dump(),
              R"([{"name":"Staging","vars":[{"name":"base","value":"https://staging"},{"name":"extra","value":"1"}]}])");
    EXPECT_EQ(got->warnings, std::vector<std::string>{"Some values use Insomnia template tags Quenlo doesn't have, like {% "
                                                      "response %}. They were kept as text: replace them with variables or "
                                                      "kept values."});
}

// Insomnia's notations are found where their patterns find them: a start that fails is looked at
// again a character on, a tag ends at its first "%", and only a tag closed on its own line is one
// the warning is about.
TEST(InsomniaImport, TemplateTagsAreFoundWhereTheirPatternsFindThem) {
    struct Case {
        std::string url, converted;
        bool warned;
    };
    // In "{{{ _.a }}" the match starts at the second brace, so the first is left over. A name is
    // required, so "{{ _. }}" stays. The uuid tag may span lines, but "a%b" ends it too early to
    // match, and uuidx is another word. What remains draws a warning when it closes on its own
    // line: "{%%}" does, while the response tag broken over two lines does not.
    const Case cases[] = {
        {"{{{ _.a }}", "{{{a}}", false},
        {"{{ _.x.y-z\u3000}}", "{{x.y-z}}", false},
        {"{{ _. }}", "{{ _. }}", false},
        {"{% a\n{% response 'body' %}", "{% a\n{% response 'body' %}", true},
        {"{% a\n{% uuid %}", "{% a\n{{$uuid}}", false},
        {"{% uuid a%b %}", "{% uuid a%b %}", true},
        {"{% uuid\n%}{%now 'iso-8601' %}", "{{$uuid}}{{$now}}", false},
        {"{% uuidx %}", "{% uuidx %}", true},
        {"{% response\n %}", "{% response\n %}", false},
        {"{%%}", "{%%}", true},
    };
    for (const auto& c : cases) {
        // The smallest export that holds a call: a workspace and a request that names it as
        // parent. The URL is the sole part that changes between rows.
        const json document = {{"_type", "export"},
                               {"__export_format", 4},
                               {"resources", {{{"_id", "wrk_1"}, {"_type", "workspace"}, {"name", "W"}},
                                              {{"_id", "req_1"}, {"_type", "request"}, {"parentId", "wrk_1"}, {"name", "r"},
                                               {"method", "GET"}, {"url", c.url}}}}};
        auto got = import_calls_document(std::nullopt, document.dump());
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got->calls.size(), 1u) << c.url;
        EXPECT_EQ(got->calls[0].request.url, c.converted) << c.url;
        // Only the presence of a warning is compared, since the URL above already shows which tag
        // was left.
        EXPECT_EQ(!got->warnings.empty(), c.warned) << c.url;
    }
}

TEST(OpenApiImport, ReferencesSecurityAndExamples) {
    // Json keeps members in source order, and the calls come out in the order of the paths. With
    // sorted members "/" would be first and the indexes below would point at other calls. The two
    // Loop schemas refer to each other, so an import that followed references without a stop would
    // not return.
    const auto document = Json::parse(R"({
      "openapi": "3.1.0", "info": {"title": "  Shop   API "},
      "servers": [{"url": "https://{region}.shop.test/{v}/", "variables": {"region": {"default": "eu"}}}],
      "security": [{"bearer": []}],
      "components": {
        "securitySchemes": {"bearer": {"type": "http", "scheme": "Bearer"}, "oidc": {"type": "openIdConnect"},
                            "key": {"type": "apiKey", "in": "query", "name": "api_key"}},
        "schemas": {"Pet": {"type": "object", "properties": {"id": {"type": "integer", "readOnly": true},
                                                             "name": {"type": "string"}, "born": {"type": "string", "format": "date"},
                                                             "tags": {"type": "array", "items": {"$ref": "#/components/schemas/Tag"}}}},
                    "Tag": {"allOf": [{"properties": {"a": {"type": "boolean"}}}, {"properties": {"a": {"const": 1}}}]},
                    "Loop": {"$ref": "#/components/schemas/Loop2"}, "Loop2": {"$ref": "#/components/schemas/Loop"}},
        "pathItems": {"shared": {"get": {"operationId": "shared", "security": [{"oidc": []}, {"key": []}],
                                          "parameters": [{"name": "q", "in": "query", "schema": {"type": "integer"}}]}}}
      },
      "paths": {
        "/{tenant}/pets": {"post": {"tags": ["Pets"], "requestBody": {"content": {"application/xml": {}, "application/problem+json": {
            "schema": {"$ref": "#/components/schemas/Pet"}}}}}},
        "/a": {"$ref": "#/components/pathItems/shared"},
        "/b": {"$ref": "#/components/pathItems/shared"},
        "/": {"get": {"security": [], "requestBody": {"content": {"text/plain": {"schema": {"$ref": "#/components/schemas/Loop"}}}}}}
      }})");
    auto got = import_calls_document("shop.json", document.dump());
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->calls.size(), 4u);
    const auto& pets = got->calls[0];
    EXPECT_EQ(pets.name, "POST /{tenant}/pets");
    EXPECT_EQ(pets.folder, "Pets");
    // XML is listed first, but the JSON content is chosen; a type ending in +json counts as JSON
    // and keeps its exact name in the header.
    EXPECT_EQ(json(codec::encode_json(pets.request.headers)).dump(), R"([{"name":"Content-Type","value":"application/problem+json"}])");
    // The example body leaves out the read-only id. For the tag, the later part of allOf overrides
    // the earlier one, so a is the constant 1 and not a boolean.
    EXPECT_EQ(std::get<api::calls::JsonBody>(pets.request.body).text,
              "{\n  \"name\": \"string\",\n  \"born\": \"2026-01-01\",\n  \"tags\": [\n    {\n      \"a\": 1\n    }\n  ]\n}");
    // Two alternatives are listed and the first can't be used, so the second is taken. The key's
    // value is a variable, which the environment below declares as a secret.
    EXPECT_EQ(json(codec::encode_json(got->calls[1].request.auth)).dump(), R"({"in":"query","kind":"apiKey","name":"api_key","value":"{{apiKey}}"})");
    // The second path refers to the same shared item and gets a full call of its own. Its query
    // parameter isn't required, so it is present but switched off.
    EXPECT_EQ(json(codec::encode_json(got->calls[2].request.params)).dump(), R"([{"enabled":false,"name":"q","value":""}])");
    // An empty security list is a statement, not an omission: it turns off the document's bearer
    // auth for this call, where a missing one would inherit it from the folder.
    EXPECT_EQ(json(codec::encode_json(got->calls[3].request.auth)).dump(), R"({"kind":"none"})");
    EXPECT_EQ(json(codec::encode_json(got->folders[0].auth)).dump(), R"({"kind":"bearer","token":"{{token}}"})");
    // The region is filled in from its default, v has none and stays in braces, and the closing
    // slash is removed so that paths can be appended.
    EXPECT_EQ(json(codec::encode_json(got->environments)).dump(),
              R"([{"name":"Shop API","vars":[{"name":"baseUrl","value":"https://eu.shop.test/{v}"},{"name":"token","secret":true},{"name":"apiKey","secret":true}]}])");
    // Two calls use the unsupported scheme and there is one warning, because equal texts are
    // merged.
    EXPECT_EQ(got->warnings, std::vector<std::string>{"Quenlo doesn't sign in with the openIdConnect scheme oidc. Set those calls' auth by hand."});
    // An unsupported version is named in the refusal, ahead of any complaint about its paths,
    // which are empty here.
    EXPECT_EQ(import_calls_document(std::nullopt, R"({"openapi":"4.0","paths":{}})").error(),
              "This is OpenAPI 4.0. Quenlo imports OpenAPI 3.0 and 3.1.");
    EXPECT_EQ(import_calls_document(std::nullopt, R"({"openapi":"3.0.3"})").error(),
              "This OpenAPI file has no paths, so there are no calls in it.");
}

// Addresses that belong to the chosen site are replaced by a variable, so the calls can follow the
// site when its address changes. The other cases mark where that replacement must stop.
TEST(ImportApply, SiteAddressesAndTheCutShortWarning) {
    Imported imported;
    // Scheme and host are compared without regard to case, and the path, query and fragment are
    // carried over unchanged.
    auto request = new_call_request("GET", "HTTPS://Shop.Test/api/users?x=1#f");
    // The first header is the site's address over plain http and is replaced as well. The second
    // has another port, which makes it another server, so it stays.
    request.headers = {new_enabled_pair("Referer", "http://shop.test"), new_enabled_pair("X", "http://shop.test:8080/a")};
    imported.calls.push_back({std::nullopt, "a", request});
    imported.calls.push_back({std::nullopt, "b", new_call_request("GET", "https://api.shop.test/x")});
    imported.calls.push_back({std::nullopt, "c", new_call_request("GET", "ftp://shop.test/x")});
    imported.environments.push_back({"Local", {{"base", "https://shop.test/", false}, {"key", "", true}}});
    // The site name is given with blanks and a closing dot; both have to be removed, or nothing
    // would match.
    rewrite_site_addresses(imported, " shop.test. ");
    EXPECT_EQ(imported.calls[0].request.url, "{{site.url}}/api/users?x=1#f");
    EXPECT_EQ(imported.calls[0].request.headers[0].value, "{{site.url}}");
    EXPECT_EQ(imported.calls[0].request.headers[1].value, "http://shop.test:8080/a");
    EXPECT_EQ(imported.calls[1].request.url, "https://api.shop.test/x");
    EXPECT_EQ(imported.calls[2].request.url, "ftp://shop.test/x");
    // Just the scheme and host are replaced, so a slash after them is still there.
    EXPECT_EQ(imported.environments[0].vars[0].value, "{{site.url}}/");

    struct Case {
        std::uint64_t kept;
        SourceWording wording;
        // Selects the tense: a preview says the calls will be imported, the import itself says
        // they were.
        bool applying;
        std::string want;
    };
    // The wording chooses the subject of the sentence, and a count of 1 needs the singular "1
    // call".
    const Case cases[] = {
        {12, SourceWording::calls, false, "These calls are too large to import whole: 12 calls will be imported, with the folders and environments that fit. Split it, then import the rest."},
        {12, SourceWording::calls, true, "These calls are too large to import whole: 12 calls imported, with the folders and environments that fit. Split it, then import the rest."},
        {1, SourceWording::file, false, "This file is too large to import whole: 1 call will be imported, with the folders and environments that fit. Split it, then import the rest."},
        {3, SourceWording::folder, true, "This folder is too large to import whole: 3 calls imported, with the folders and environments that fit. Split it, then import the rest."},
    };
    for (const auto& c : cases) {
        Imported cut;
        cut.truncated_after = c.kept;
        add_cut_short_warning(cut, c.wording, c.applying);
        EXPECT_EQ(cut.warnings, std::vector<std::string>{c.want});
    }
    // Without a recorded cut there is nothing to report, so callers can call this on any import.
    Imported whole;
    add_cut_short_warning(whole, SourceWording::file, false);
    EXPECT_TRUE(whole.warnings.empty());
}

} // namespace
} // namespace wyvel::call_import
