/*
 * Pins down how the call, folder, environment, sending, import and query inputs are read, by
 * comparing text rather than fields. A JSON input goes through read, which gives either "ok "
 * followed by the value written back as JSON, or a refusal carrying its kind, path, message and
 * column. Defaults and dropped members therefore show up in the written form. Most cases sit in
 * tables of input and wanted text, walked by a loop that prints the input on failure. Query
 * strings go through read_query instead, whose refusals are bare messages with no path or column.
 */
#include "core/api/bodies/call_bodies.hpp"
#include "core/api/testing/read_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api::calls {
namespace {

using namespace api::testing;

// A request inside a new call, so that paths show where a failure sits.
std::string call_with(std::string_view request) {
    // The text put before the request is 22 characters long, so a column in the wanted refusals is
    // 22 plus the position inside the request. For {"url":"/"}, 11 characters long, the missing
    // method is reported at its closing brace, 22 + 11 = 33. Changing this wrapper shifts the
    // columns in the requests table.
    return read<CallBody>(R"({"name":"n","request":)" + std::string(request) + "}");
}

// Covers the request on its own, then inside a call for refusals with paths, then member by member
// for what is written back. The exact wording matters, including type names in messages that
// differ from the C++ ones, such as Request for CallRequest.
TEST(CallBodies, Requests) {
    // Optional members left out of the input are left out of the written form too, so a minimal
    // request comes back as it went in.
    EXPECT_EQ(read<CallRequest>(R"({"method":"GET","url":"/"})"),
              R"(ok {"method":"GET","url":"/"})");
    // The list form takes members by position, method first and url second. Comparing two reads
    // shows that both forms give the same result without spelling it out again.
    EXPECT_EQ(read<CallRequest>(R"(["GET","/"])"), read<CallRequest>(R"({"method":"GET","url":"/"})"));
    // The message counts all 11 members, yet the two-element list above is accepted: the other
    // nine may be left off the end. With one element the url is what is lacking, and the column is
    // that of the closing bracket, 7.
    EXPECT_EQ(read<CallRequest>(R"(["GET"])"),
              refused(shape, "invalid length 1, expected struct Request with 11 elements at line 1 column 7"));
    EXPECT_EQ(read<CallRequest>("5"), refused(shape, "invalid type: integer `5`, expected struct Request at line 1 column 1"));

    // Paths go down through plain structs and lists, as in request.params[0], but stop at a tagged
    // value such as body, auth, target or from. A bad member deep inside a body is thus reported
    // as request.body, at the end of the whole body: in the multipart row 55 characters come
    // before the body and it is 52 long, giving 107. An op that is an unknown string is a shape
    // refusal, while a number there is a syntax one, placed at the colon before the value.
    const Case requests[] = {
        {R"({"url":"/"})", refused(shape, "request: missing field `method` at line 1 column 33")},
        {R"({"method":"GET","url":5})", refused(shape, "request.url: invalid type: integer `5`, expected a string at line 1 column 45")},
        {R"({"method":"GET","url":"/","headers":null})",
         refused(shape, "request.headers: invalid type: null, expected a sequence at line 1 column 62")},
        {R"({"method":"GET","url":"/","docs":null})", refused(shape, "request.docs: invalid type: null, expected a string at line 1 column 59")},
        {R"({"method":"GET","url":"/","checks":"x"})",
         refused(shape, "request.checks: invalid type: string \"x\", expected a sequence at line 1 column 60")},
        {R"({"method":"GET","url":"/","body":"none"})",
         refused(shape, "request.body: invalid type: string \"none\", expected internally tagged enum Body at line 1 column 61")},
        {R"({"method":"GET","url":"/","signAs":null})", "ok"},
        // A body or target given as a list answers for its members as a whole, as its object form does.
        {R"({"method":"GET","url":"/","body":["file",5]})",
         refused(shape, "request.body: invalid type: integer `5`, expected a string at line 1 column 65")},
        {R"({"method":"GET","url":"/","body":["Text"]})",
         refused(shape, "request.body: unknown variant `Text`, expected one of `none`, `json`, `text`, `xml`, `form`, "
                        "`multipart`, `file`, `graphql` at line 1 column 62")},
        {R"({"method":"GET","url":"/","checks":[{"target":["header",5],"op":"is"}]})",
         refused(shape, "request.checks[0].target: invalid type: integer `5`, expected a string at line 1 column 80")},
        // Pairs, checks and captures.
        {R"({"method":"GET","url":"/","params":[{"name":"a"}],"checks":[{"target":{"kind":"status"},"op":"is"}]})", "ok"},
        {R"({"method":"GET","url":"/","params":[{"value":"v"}]})",
         refused(shape, "request.params[0]: missing field `name` at line 1 column 71")},
        {R"({"method":"GET","url":"/","checks":[{"target":{"kind":"status"},"op":"is"},{"target":{"kind":"body"},"op":"isnot"}]})",
         refused(shape, "request.checks[1].op: unknown variant `isnot`, expected one of `is`, `isNot`, `under`, `over`, "
                        "`contains`, `exists`, `matches` at line 1 column 135")},
        {R"({"method":"GET","url":"/","checks":[{"target":{"kind":"body"},"op":3}]})",
         refused(syntax, "request.checks[0].op: expected value at line 1 column 89")},
        {R"({"method":"GET","url":"/","checks":[{"target":{"kind":"header"},"op":"exists"}]})",
         refused(shape, "request.checks[0].target: missing field `name` at line 1 column 85")},
        {R"({"method":"GET","url":"/","checks":[{"target":{"kind":"Status"},"op":"is"}]})",
         refused(shape, "request.checks[0].target: unknown variant `Status`, expected one of `status`, `header`, `json`, "
                        "`duration`, `body` at line 1 column 85")},
        {R"({"method":"GET","url":"/","checks":[{"op":"is"}]})",
         refused(shape, "request.checks[0]: missing field `target` at line 1 column 69")},
        {R"({"method":"GET","url":"/","captures":[{"from":{"kind":"cookie"},"into":"c"}]})",
         refused(shape, "request.captures[0].from: missing field `name` at line 1 column 85")},
        {R"({"method":"GET","url":"/","captures":[{"from":"json","into":"c"}]})",
         refused(shape, "request.captures[0].from: invalid type: string \"json\", expected internally tagged enum Source at line 1 column 74")},
        {R"({"method":"GET","url":"/","captures":[{"from":{"kind":"json","path":"$.id"}}]})",
         refused(shape, "request.captures[0]: missing field `into` at line 1 column 98")},
        // A name kind in its array form names its variant.
        {R"({"method":"GET","url":"/","checks":[{"target":["header","X-Id"],"op":"exists"}]})", "ok"},
        {R"({"method":"GET","url":"/","checks":[{"target":["header"],"op":"exists"}]})",
         refused(shape, "request.checks[0].target: invalid length 0, expected struct variant Target::Header with 1 element "
                        "at line 1 column 78")},
        {R"({"method":"GET","url":"/","captures":[{"from":["header"],"into":"c"}]})",
         refused(shape, "request.captures[0].from: invalid length 0, expected struct variant Source::Header with 1 element "
                        "at line 1 column 78")},
        {R"({"method":"GET","url":"/","captures":[{"from":["cookie"],"into":"c"}]})",
         refused(shape, "request.captures[0].from: invalid length 0, expected struct variant Source::Cookie with 1 element "
                        "at line 1 column 78")},
        // Bodies.
        {R"({"method":"GET","url":"/","body":{"kind":"file"}})", refused(shape, "request.body: missing field `path` at line 1 column 70")},
        {R"({"method":"GET","url":"/","body":["file"]})",
         refused(shape, "request.body: invalid length 0, expected struct variant Body::File with 1 element at line 1 column 63")},
        {R"({"method":"GET","url":"/","body":["file","a","b"]})",
         refused(shape, "request.body: invalid length 2, expected struct variant Body::File with 1 element at line 1 column 71")},
        {R"({"method":"GET","url":"/","body":{"kind":"form","fields":[{"value":"v"}]}})",
         refused(shape, "request.body: missing field `name` at line 1 column 95")},
        {R"({"method":"GET","url":"/","body":{"kind":"multipart","parts":[{"name":"p","file":7}]}})",
         refused(shape, "request.body: invalid type: integer `7`, expected a string at line 1 column 107")},
        // Auth.
        {R"({"method":"GET","url":"/","auth":{"kind":"apiKey","in":"cookie"}})",
         refused(shape, "request.auth: unknown variant `cookie`, expected `header` or `query` at line 1 column 86")},
        {R"({"method":"GET","url":"/","auth":{"kind":"apiKey","in":1}})",
         refused(shape, "request.auth: invalid type: integer `1`, expected string or map at line 1 column 79")},
        {R"({"method":"GET","url":"/","auth":{"kind":"oauth2","grant":"implicit"}})",
         refused(shape, "request.auth: unknown variant `implicit`, expected `authorizationCode` or `clientCredentials` at line 1 column 91")},
        {R"({"method":"GET","url":"/","auth":{"kind":"bearer","token":null}})",
         refused(shape, "request.auth: invalid type: unit value, expected a string at line 1 column 85")},
        {R"({"method":"GET","url":"/","auth":{"kind":7}})",
         refused(shape, "request.auth: invalid type: integer `7`, expected variant identifier at line 1 column 64")},
        {R"({"method":"GET","url":"/","auth":{}})", refused(shape, "request.auth: missing field `kind` at line 1 column 57")},
    };
    // A want of exactly "ok" is a marker for rows where acceptance is the point, so the long
    // written form need not be repeated. Other rows must match the whole refusal text.
    for (const auto& c : requests) {
        auto got = call_with(c.body);
        // The unbraced if and else pair up correctly because the gtest macros are built to be used
        // this way. The trailing space in "ok " keeps the check to the success prefix that read
        // writes.
        if (c.want == "ok") EXPECT_TRUE(got.starts_with("ok ")) << c.body << "\n" << got;
        else EXPECT_EQ(got, c.want) << c.body;
    }

    // Returns the fragment looked for when it occurs in the written request, and the full written
    // text or refusal when it does not. A failed comparison then prints what was really produced
    // instead of a bare false.
    auto member = [](std::string_view body, std::string_view request) {
        // The fragment is spliced in after method and url, so it must be one or more complete
        // members with no leading comma or closing brace.
        auto got = read<CallRequest>(R"({"method":"GET","url":"/",)" + std::string(request) + "}");
        auto at = got.find(body);
        return at == std::string::npos ? got : std::string(body);
    };
    // The columns change roles here: the first is the fragment expected in the output and the
    // second is the input member. The rows show defaults being filled in, such as "in":"header"
    // for an API key, and list forms turning into objects. An input of authUrl leaves auth_url
    // empty, since the member name is the one with the underscore. For the body of kind none, the
    // expected fragment includes the brace right after the url, which proves that no body member
    // is written at all.
    const Case members[] = {
        {R"("params":[{"name":"a","value":""}])", R"("params":[{"name":"a"}])"},
        {R"("params":[{"name":"a","value":"1","enabled":false}])", R"("params":[["a","1",false]])"},
        {R"("auth":{"kind":"apiKey","name":"","value":"","in":"header"})", R"("auth":{"kind":"apiKey"})"},
        {R"("auth":{"kind":"apiKey","name":"","value":"","in":"query"})", R"("auth":{"kind":"apiKey","in":{"query":null}})"},
        {R"("auth":{"kind":"oauth2","grant":"authorizationCode","auth_url":"","token_url":"","client_id":"","client_secret":"","scopes":""})",
         R"("auth":{"kind":"oauth2","authUrl":"https://x"})"},
        {R"("auth":{"kind":"oauth2","grant":"clientCredentials","auth_url":"a","token_url":"","client_id":"","client_secret":"","scopes":""})",
         R"("auth":{"grant":"clientCredentials","auth_url":"a","kind":"oauth2"})"},
        {R"("auth":{"kind":"sanctum","email":"","password":"","login_path":"/login"})", R"("auth":{"kind":"sanctum","login_path":"/login"})"},
        {R"(ok {"method":"GET","url":"/"})", R"("body":{"kind":"none","text":"ignored"})"},
        {R"("body":{"kind":"graphql","query":"","variables":""})", R"("body":{"kind":"graphql"})"},
        {R"("body":{"kind":"multipart","parts":[{"name":"p","value":""}])",
         R"("body":{"kind":"multipart","parts":[{"name":"p"}]})"},
        {R"("body":{"kind":"multipart","parts":[{"name":"p","value":"v"}])",
         R"("body":{"kind":"multipart","parts":[["p","v"]]})"},
        {R"("checks":[{"target":{"kind":"json","path":"$.a"},"op":"isNot","value":""}])",
         R"("checks":[{"target":{"kind":"json","path":"$.a"},"op":"isNot"}])"},
        {R"("captures":[{"from":{"kind":"header","name":"ETag"},"into":"tag"}])",
         R"("captures":[[{"kind":"header","name":"ETag"},"tag"]])"},
        {R"("signAs":"hook-1")", R"("signAs":"hook-1")"},
    };
    // The arguments follow the swapped columns: c.body is the expected output and c.want the
    // input, which is also why the input is what gets printed on failure.
    for (const auto& c : members) EXPECT_EQ(member(c.body, c.want), c.body) << c.want;
}

// Covers the bodies that create or change stored items. The ones that create need a name, while
// the change forms accept an empty object.
TEST(CallBodies, CallsFoldersAndEnvironments) {
    // The list order is folder, name, request. In the third row "n" is therefore taken as the
    // folder and the object lands in the name's place, which gives the path [1]. A list has to
    // hold the folder's place with null, whereas an object can leave the folder out.
    const Case calls[] = {
        {R"({"request":{"method":"GET","url":"/"}})", refused(shape, "missing field `name` at line 1 column 38")},
        {R"({"name":"n"})", refused(shape, "missing field `request` at line 1 column 12")},
        {R"(["n",{"method":"GET","url":"/"}])", refused(shape, "[1]: invalid type: map, expected a string at line 1 column 5")},
        {R"([null,"n"])", refused(shape, "invalid length 2, expected struct CallBody with 3 elements at line 1 column 10")},
    };
    for (const auto& c : calls) EXPECT_EQ(read<CallBody>(c.body), c.want) << c.body;
    // Lists nest: the third element is itself a request in list form. Checking the start alone is
    // enough here, as the written request is covered by the other test.
    EXPECT_TRUE(read<CallBody>(R"([null,"n",["GET","/"]])").starts_with(R"(ok {"folder":null,"name":"n",)"));

    // Absent, null and a value are three different changes.
    const Case changes[] = {
        {"{}", R"(ok {"name":null,"sort":null,"request":null})"},
        {"[]", R"(ok {"name":null,"sort":null,"request":null})"},
        {R"({"folder":null,"name":null})", R"(ok {"name":null,"folder":null,"sort":null,"request":null})"},
        {R"({"folder":"f-1"})", R"(ok {"name":null,"folder":"f-1","sort":null,"request":null})"},
        {R"({"sort":-3})", R"(ok {"name":null,"sort":-3,"request":null})"},
        {R"({"sort":1.5})", refused(shape, "sort: invalid type: floating point `1.5`, expected i64 at line 1 column 11")},
        {R"({"sort":"3"})", refused(shape, "sort: invalid type: string \"3\", expected i64 at line 1 column 11")},
        {R"({"sort":9223372036854775808})", refused(shape, "sort: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27")},
    };
    // Folder is written only when the input had it, so absent and null stay apart, while name,
    // sort and request write null in both cases. Sort is a signed 64-bit integer:
    // 9223372036854775808 is 2^63, one past the largest value, and is refused rather than wrapped.
    // Fractions and numeric strings are not converted.
    for (const auto& c : changes) EXPECT_EQ(read<CallChange>(c.body), c.want) << c.body;

    // Parent keeps absent and null apart, as folder does for a call. Headers may be null here,
    // although a request refuses null for them, and an empty list is written as [] and not merged
    // with null.
    const Case folders[] = {
        {"{}", R"(ok {"name":null,"sort":null,"auth":null,"headers":null,"vars":null})"},
        {R"({"parent":null,"headers":[]})", R"(ok {"name":null,"parent":null,"sort":null,"auth":null,"headers":[],"vars":null})"},
        {R"({"headers":null})", R"(ok {"name":null,"sort":null,"auth":null,"headers":null,"vars":null})"},
        {R"({"auth":{"kind":"bearer","token":"t"}})",
         R"(ok {"name":null,"sort":null,"auth":{"kind":"bearer","token":"t"},"headers":null,"vars":null})"},
        {R"({"vars":"x"})", refused(shape, "vars: invalid type: string \"x\", expected a sequence at line 1 column 11")},
    };
    for (const auto& c : folders) EXPECT_EQ(read<FolderChange>(c.body), c.want) << c.body;
    EXPECT_EQ(read<FolderBody>(R"({"parent":"f"})"), refused(shape, "missing field `name` at line 1 column 14"));
    // Parent comes first in the list, so a single null fills that place and the required name is
    // what is missing.
    EXPECT_EQ(read<FolderBody>(R"([null])"), refused(shape, "invalid length 1, expected struct FolderBody with 2 elements at line 1 column 6"));

    // A variable needs just its name, in either form: value becomes null and secret becomes false.
    // Leaving secret out is not the same as giving null, which is refused. These variables are
    // plain structs, so the path reaches the member itself, as in vars[0].secret.
    const Case environments[] = {
        {"{}", R"(ok {"name":null,"vars":null})"},
        {R"({"vars":[{"name":"TOKEN"}]})", R"(ok {"name":null,"vars":[{"name":"TOKEN","value":null,"secret":false}]})"},
        {R"({"vars":[["TOKEN"]]})", R"(ok {"name":null,"vars":[{"name":"TOKEN","value":null,"secret":false}]})"},
        {R"({"vars":[{"value":"v"}]})", refused(shape, "vars[0]: missing field `name` at line 1 column 22")},
        {R"({"vars":[{"name":"A","secret":null}]})", refused(shape, "vars[0].secret: invalid type: null, expected a boolean at line 1 column 34")},
        {R"({"vars":[[]]})", refused(shape, "vars[0]: invalid length 0, expected struct EnvVarInput with 3 elements at line 1 column 11")},
    };
    for (const auto& c : environments) EXPECT_EQ(read<EnvironmentBody>(c.body), c.want) << c.body;

    // Send is required and is an unsigned 64-bit integer. Zero is a valid value and must not be
    // mistaken for an absent one, while null, negatives and fractions are refused.
    const Case examples[] = {
        {R"({"send":0})", R"(ok {"send":0})"},
        {R"({"send":-1})", refused(shape, "send: invalid value: integer `-1`, expected u64 at line 1 column 10")},
        {R"({"send":1.5})", refused(shape, "send: invalid type: floating point `1.5`, expected u64 at line 1 column 11")},
        {R"({"send":null})", refused(shape, "send: invalid type: null, expected u64 at line 1 column 12")},
        {"{}", refused(shape, "missing field `send` at line 1 column 2")},
        {"[]", refused(shape, "invalid length 0, expected struct ExampleBody with 1 element at line 1 column 2")},
    };
    for (const auto& c : examples) EXPECT_EQ(read<ExampleBody>(c.body), c.want) << c.body;
}

// Covers inputs that start work, where nearly all members have defaults, and the import input,
// whose source is a tagged value.
TEST(CallBodies, SendingRunningAndImport) {
    // Fixes the defaults a sender gets by saying nothing: target site, sender you, redirects not
    // turned off and external sending not allowed. Changing one of them changes what existing
    // short inputs mean.
    EXPECT_EQ(read<SendInput>("{}"),
              R"(ok {"call":null,"request":null,"folder":null,"environment":null,"target":"site","noRedirects":false,)"
              R"("sender":"you","allowExternal":false})");
    // With no required member, an empty list is as good as an empty object and gets the same
    // defaults.
    EXPECT_EQ(read<SendInput>("[]"), read<SendInput>("{}"));
    EXPECT_EQ(read<RunCallsBody>("{}"),
              R"(ok {"folder":null,"environment":null,"target":"site","stopOnFailure":false,"sender":"you"})");
    EXPECT_EQ(read<ReloadBody>("{}"), R"(ok {"keep":null})");
    EXPECT_EQ(read<ReloadBody>("[]"), R"(ok {"keep":null})");

    // Variant names are matched by case, so Share is refused where share is accepted. Null does
    // not stand for the default target: it is a syntax refusal at column 10, the colon, and
    // leaving the member out is the way to get site. The last row sets the members away from their
    // defaults to show they are carried through.
    const Case sends[] = {
        {R"({"target":"Share"})", refused(shape, "target: unknown variant `Share`, expected `site` or `share` at line 1 column 17")},
        {R"({"sender":"bot"})", refused(shape, "sender: unknown variant `bot`, expected `you` or `agent` at line 1 column 15")},
        {R"({"target":null})", refused(syntax, "target: expected value at line 1 column 10")},
        {R"({"sender":true})", refused(syntax, "sender: expected value at line 1 column 10")},
        {R"({"request":{"method":"GET"}})", refused(shape, "request: missing field `url` at line 1 column 27")},
        {R"({"call":"c-1","target":"share","noRedirects":true,"sender":"agent","allowExternal":true})",
         R"(ok {"call":"c-1","request":null,"folder":null,"environment":null,"target":"share","noRedirects":true,)"
         R"("sender":"agent","allowExternal":true})"},
    };
    for (const auto& c : sends) EXPECT_EQ(read<SendInput>(c.body), c.want) << c.body;
    EXPECT_EQ(read<ReloadBody>(R"({"keep":"theirs"})"), refused(shape, "keep: unknown variant `theirs`, expected `file` or `mine` at line 1 column 16"));
    // As with target and sender, a value that is not a string is a syntax refusal, while the
    // unknown string above is a shape one.
    EXPECT_EQ(read<ReloadBody>(R"({"keep":2})"), refused(syntax, "keep: expected value at line 1 column 8"));

    EXPECT_EQ(read<SignInBody>("{}"), refused(shape, "missing field `call` at line 1 column 2"));
    // The call comes first in the list and environment may be left off, becoming null. An empty
    // list fails because the call itself is required.
    EXPECT_EQ(read<SignInBody>(R"(["c-1"])"), R"(ok {"call":"c-1","environment":null})");
    EXPECT_EQ(read<SignInBody>("[]"), refused(shape, "invalid length 0, expected struct SignInBody with 2 elements at line 1 column 2"));
    EXPECT_EQ(read<OauthBody>(R"({"environment":"e"})"), refused(shape, "missing field `owner` at line 1 column 19"));
    EXPECT_EQ(read<OauthBody>("[]"), refused(shape, "invalid length 0, expected struct OauthBody with 2 elements at line 1 column 2"));

    // Apply defaults to false and into to null, so source is the one required member. For routes,
    // an absent pick is null and stays distinct from an empty list, and its entries must be
    // unsigned integers. Paths stop at source even for a bad entry inside pick, and the column is
    // then the end of the source: in the -1 row, 10 characters before it plus its 29 give 39.
    const Case imports[] = {
        {R"({"source":{"kind":"text","text":"curl x"}})",
         R"(ok {"source":{"kind":"text","text":"curl x","name":null},"apply":false,"into":null})"},
        // The list form gives the text before its optional name.
        {R"({"source":["text","curl x"]})", R"(ok {"source":{"kind":"text","text":"curl x","name":null},"apply":false,"into":null})"},
        {R"({"source":["text","curl x",null]})", R"(ok {"source":{"kind":"text","text":"curl x","name":null},"apply":false,"into":null})"},
        {R"({"source":["text","{}","a.har"]})", R"(ok {"source":{"kind":"text","text":"{}","name":"a.har"},"apply":false,"into":null})"},
        // The source answers for its members as a whole, in either form.
        {R"({"source":["text","curl x",5]})", refused(shape, "source: invalid type: integer `5`, expected a string at line 1 column 29")},
        {R"({"source":[5]})", refused(shape, "source: invalid type: integer `5`, expected variant identifier at line 1 column 12")},
        {R"({"source":{"kind":"routes"}})", R"(ok {"source":{"kind":"routes","pick":null},"apply":false,"into":null})"},
        {R"({"source":{"kind":"routes","pick":[]},"apply":true})", R"(ok {"source":{"kind":"routes","pick":[]},"apply":true,"into":null})"},
        {R"([{"kind":"url","url":"http://x"}])", R"(ok {"source":{"kind":"url","url":"http://x"},"apply":false,"into":null})"},
        {"{}", refused(shape, "missing field `source` at line 1 column 2")},
        {"[]", refused(shape, "invalid length 0, expected struct ImportInput with 3 elements at line 1 column 2")},
        {R"({"source":{"kind":"text"}})", refused(shape, "source: missing field `text` at line 1 column 25")},
        {R"({"source":{"kind":"folder"}})", refused(shape, "source: missing field `path` at line 1 column 27")},
        {R"({"source":{"kind":"url"}})", refused(shape, "source: missing field `url` at line 1 column 24")},
        {R"({"source":{"kind":"routes","pick":[-1]}})", refused(shape, "source: invalid value: integer `-1`, expected u64 at line 1 column 39")},
        {R"({"source":{"kind":"routes","pick":[0.5]}})", refused(shape, "source: invalid type: floating point `0.5`, expected u64 at line 1 column 40")},
        {R"({"source":{"kind":"file"}})",
         refused(shape, "source: unknown variant `file`, expected one of `text`, `folder`, `url`, `routes` at line 1 column 25")},
    };
    for (const auto& c : imports) EXPECT_EQ(read<ImportInput>(c.body), c.want) << c.body;

    EXPECT_EQ(read<ProjectBody>("{}"), R"(ok {"folder":null})");
    // The list form needs its one element even though that element may be null. The empty object
    // above is accepted but the empty list below is not, unlike ReloadBody, which takes both.
    EXPECT_EQ(read<ProjectBody>("[null]"), R"(ok {"folder":null})");
    EXPECT_EQ(read<ProjectBody>("[]"), refused(shape, "invalid length 0, expected struct ProjectBody with 1 element at line 1 column 2"));
}

// Query values arrive as text and are converted after URL decoding, so these refusals come from
// number and boolean parsing.
TEST(CallBodies, Queries) {
    EXPECT_EQ(read_query<CallHistoryQuery>(""), R"(ok {"call":null,"limit":null})");
    // An empty call is kept as an empty string, not turned into null. The limit is decoded from
    // %2B20 to +20, and a leading plus sign is accepted, giving 20.
    EXPECT_EQ(read_query<CallHistoryQuery>("call=&limit=%2B20"), R"(ok {"call":"","limit":20})");
    // A bare plus sign in a query decodes to a space, so the number parser sees a space before 20
    // and refuses it.
    EXPECT_EQ(read_query<CallHistoryQuery>("limit=+20"), "invalid digit found in string");
    EXPECT_EQ(read_query<CallHistoryQuery>("limit=-1"), "invalid digit found in string");
    EXPECT_EQ(read_query<CallHistoryQuery>("limit=1.0"), "invalid digit found in string");
    // An empty limit is refused with its own message and does not count as absent, unlike the
    // missing limit that reads as null.
    EXPECT_EQ(read_query<CallHistoryQuery>("limit="), "cannot parse integer from empty string");
    // This is 2^64, one more than an unsigned 64-bit integer can hold, so it is refused instead of
    // wrapping to 0.
    EXPECT_EQ(read_query<CallHistoryQuery>("limit=18446744073709551616"), "number too large to fit in target type");
    EXPECT_EQ(read_query<RoutesQuery>(""), R"(ok {"refresh":false,"sender":"you"})");
    EXPECT_EQ(read_query<RoutesQuery>("refresh=true&sender=agent"), R"(ok {"refresh":true,"sender":"agent"})");
    // Exactly true or false is accepted. Neither 1 nor an empty value works, and the default of
    // false applies just when refresh is left out.
    EXPECT_EQ(read_query<RoutesQuery>("refresh=1"), "provided string was not `true` or `false`");
    EXPECT_EQ(read_query<RoutesQuery>("refresh="), "provided string was not `true` or `false`");
    // Reading does not check the format against a list of known ones: even an empty string passes
    // through as given.
    EXPECT_EQ(read_query<CallExportQuery>("format="), R"(ok {"format":""})");
    // A repeated key is refused as a whole; neither the first nor the last value wins.
    EXPECT_EQ(read_query<CallExportQuery>("format=a&format=b"), "duplicate field `format`");
}

} // namespace
} // namespace wyvel::api::calls
