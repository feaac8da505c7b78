// Importing calls through the daemon: previews of pasted curl commands and OpenAPI, Postman, HAR,
// Insomnia, .http, OpenCollection and Bruno sources (the other tools' own sample files among them), their refusals, and
// applying an import into a site's calls with its limits and credentials kept in the secrets file.
#include "tests/support/test_daemon.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

const fs::path samples = fs::path(E2E_SOURCE_DIR) / ".." / "data" / "imports";

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class CallsImport : public ::testing::Test {
protected:
    void SetUp() override {
        sites = work.path() / "Sites";
        write(sites / "shop" / "index.html", "shop");
        daemon = std::make_unique<TestDaemon>(DaemonOptions{
            .home = work.path() / "home", .config = "parked = [" + json(sites.string()).dump() + "]\n"});
        ASSERT_TRUE(daemon->healthy());
    }

    json import(const json& body, int status = 200) {
        auto answer = daemon->call("POST", "/v1/sites/shop/calls/import", body.dump());
        EXPECT_EQ(answer.status, status) << body.dump().substr(0, 200) << " " << answer.body.substr(0, 2000);
        return answer.body.empty() ? json() : json::parse(answer.body);
    }

    json text(const std::string& text, const std::optional<std::string>& name = std::nullopt, int status = 200) {
        json source = {{"kind", "text"}, {"text", text}};
        if (name) source["name"] = *name;
        return import({{"source", source}}, status);
    }

    std::string refusal(const std::string& body, const std::optional<std::string>& name = std::nullopt) {
        return text(body, name, 400)["error"].get<std::string>();
    }

    json view() { return json::parse(daemon->call("GET", "/v1/sites/shop/calls").body); }

    TempFolder work;
    fs::path sites;
    std::unique_ptr<TestDaemon> daemon;
};

TEST_F(CallsImport, ACurlCommandPreviewsOneCallAndStoresNothing) {
    EXPECT_EQ(text("curl -d a=1 -d b=2 host/api", "curl"),
              json::parse(R"({"preview":{"calls":[{"folder":null,"name":"POST /api","request":{"body":{"fields":[
                  {"name":"a","value":"1"},{"name":"b","value":"2"}],"kind":"form"},"method":"POST",
                  "url":"http://host/api"}}],"environments":[],"folders":[],"warnings":[]}})"));
    EXPECT_TRUE(view()["calls"].empty());
    // A source given as a list holds the text first; its name may be left out or null.
    for (const auto* body : {R"({"source":["text","curl host/a"]})", R"({"source":["text","curl host/a",null]})",
                             R"({"source":["text","curl host/a","curl"]})"}) {
        EXPECT_EQ(import(json::parse(body))["preview"]["calls"][0]["request"]["url"], "http://host/a") << body;
    }
    auto own = text("curl https://SHOP.TEST/api/x?y=1")["preview"]["calls"][0]["request"];
    EXPECT_EQ(own["url"], "{{site.url}}/api/x?y=1");
    EXPECT_EQ(text("curl http://shop.test:8080/api")["preview"]["calls"][0]["request"]["url"], "http://shop.test:8080/api");

    // The other tool's own command lines, as browsers and terminals copy them.
    for (const auto* file : {"complex-input.sh", "dollar-sign-input.sh", "form-input.sh", "from-chrome-input.sh",
                             "header-colon-input.sh", "multi-data-input.sh", "urlencoded-input.sh"}) {
        EXPECT_EQ(text(slurp(samples / "curl" / file), "curl")["preview"]["calls"].size(), 1u) << file;
    }
    EXPECT_EQ(refusal(slurp(samples / "curl" / "no-url-input.sh")), "The curl command has no address. Add the URL to call.");
    auto complex = text(slurp(samples / "curl" / "complex-input.sh"), "curl")["preview"]["calls"][0]["request"];
    EXPECT_EQ(complex["auth"], json::parse(R"({"kind":"basic","username":"My User","password":"My:Secret:Password"})"));
    EXPECT_EQ(complex["body"]["kind"], "json");

    const std::pair<std::string, std::string> refusals[] = {
        {"curl -s -H 'X: 1'", "The curl command has no address. Add the URL to call."},
        {"", "There's nothing to import. Paste a curl command or pick a file."},
        {"  \n\t", "There's nothing to import. Paste a curl command or pick a file."},
        {"curl 'host", "The curl command has a quote that isn't closed. Copy the whole command again."},
        {"hello", "Quenlo can't tell what this is. Import a curl command, a Postman collection or environment (v2.0 or "
                  "v2.1), OpenAPI 3 (JSON or YAML), HAR, an .http or .rest file, an Insomnia export, a Bruno .bru file or "
                  "collection folder, OpenCollection YAML, or a Quenlo calls folder."},
    };
    for (const auto& [body, want] : refusals) EXPECT_EQ(refusal(body), want) << body;
    EXPECT_TRUE(refusal("[1,").starts_with("This looks like JSON but doesn't read as JSON: "));
    // A file's text may take 20 MiB; the body around it no more than 24 MiB.
    auto large = [&](const std::string& body) {
        write(work.path() / "body.json", body);
        auto run = daemon->curl({"-X", "POST", "-w", "\n%{http_code}", "-H", "content-type: application/json", "--data-binary",
                                 "@" + (work.path() / "body.json").string(), "http://wyveld/v1/sites/shop/calls/import"});
        return run.out;
    };
    EXPECT_EQ(large(json({{"source", {{"kind", "text"}, {"text", std::string(20 * 1024 * 1024 + 1, 'a')}}}}).dump()),
              R"({"error":"This is 21 MB. Quenlo imports files up to 20 MB: export a smaller part, or split it."})" "\n400");
    const std::string frame = R"({"source":{"kind":"text","text":""}})";
    EXPECT_TRUE(large(frame.substr(0, 33) + std::string(25'165'825 - frame.size(), ' ') + frame.substr(33)).ends_with("\n413"));
}

TEST_F(CallsImport, AnAddressIsFetchedWholeThroughTheSendOperation) {
    // Past the first MiB that a send keeps of an answer.
    json items = json::array();
    for (int i = 0; i < 300; ++i) {
        items.push_back({{"name", fmt::format("Item {}", i)},
                         {"request", {{"method", "GET"}, {"url", fmt::format("https://shop.test/items/{}", i)},
                                      {"description", std::string(5000, 'd')}}}});
    }
    const json collection = {
        {"info", {{"name", "Big"}, {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}},
        {"item", items}};
    write(sites / "shop" / "big.json", collection.dump());
    ASSERT_GT(collection.dump().size(), 1'200'000u);
    auto preview = import({{"source", {{"kind", "url"}, {"url", "https://shop.test/big.json"}}}});
    ASSERT_EQ(preview["preview"]["calls"].size(), 300u) << preview.dump().substr(0, 500);
    EXPECT_EQ(preview["preview"]["calls"][299]["request"]["url"], "{{site.url}}/items/299");

    EXPECT_EQ(import({{"source", {{"kind", "url"}, {"url", "https://shop.test/missing.json"}}}}, 400)["error"],
              "https://shop.test/missing.json answered 404. Check the address, then try again.");
    // A password in the address stays off the screen; the rest of it is shown as typed.
    EXPECT_EQ(import({{"source", {{"kind", "url"}, {"url", "https://me:pa@ss-1@shop.test/missing.json?x=@"}}}}, 400)["error"],
              "https://me:\u2022\u2022\u2022\u2022\u2022\u2022@shop.test/missing.json?x=@ answered 404. Check the address, then try "
              "again.");
    EXPECT_EQ(import({{"source", {{"kind", "url"}, {"url", "https://me@shop.test/missing.json"}}}}, 400)["error"],
              "https://me@shop.test/missing.json answered 404. Check the address, then try again.");
    write(sites / "shop" / "huge.txt", std::string(20 * 1'048'576 + 500'000, 'x'));
    EXPECT_EQ(import({{"source", {{"kind", "url"}, {"url", "https://shop.test/huge.txt"}}}}, 400)["error"],
              "This is 21 MB. Quenlo imports files up to 20 MB: export a smaller part, or split it.");
}

TEST_F(CallsImport, OpenApiBecomesFoldersCallsAndAnEnvironment) {
    EXPECT_EQ(refusal(R"({"swagger":"2.0","paths":{}})"),
              "This is Swagger 2.0. Quenlo imports OpenAPI 3.0 and 3.1: convert it to OpenAPI 3 first, then import that.");
    EXPECT_EQ(refusal(slurp(samples / "openapi" / "swagger-2.0.json")).substr(0, 20), "This is Swagger 2.0.");
    // A member given twice would drop one of them unseen: the whole file is refused instead.
    EXPECT_EQ(refusal(R"({"openapi":"3.0.0","paths":{},"paths":{"/pets":{"get":{}}}})"),
              "This OpenAPI file doesn't read: duplicate field `paths` at line 1 column 37. Check it's valid JSON.");
    auto preview = text(R"({"openapi":"3.0.0","info":{"title":"Pets"},"paths":{"/pets/{petId}":{"get":{"summary":"Get pet"}}}})")["preview"];
    ASSERT_EQ(preview["folders"].size(), 1u) << preview.dump();
    EXPECT_EQ(preview["folders"][0]["key"], "pets");
    EXPECT_EQ(preview["folders"][0]["name"], "pets");
    auto call = preview["calls"][0];
    EXPECT_EQ(call["folder"], "pets");
    EXPECT_EQ(call["name"], "Get pet");
    EXPECT_EQ(call["request"]["method"], "GET");
    EXPECT_EQ(call["request"]["url"], "{{baseUrl}}/pets/{{petId}}");
    EXPECT_EQ(preview["environments"], json::parse(R"([{"name":"Pets","vars":[{"name":"baseUrl","value":"{{site.url}}"}]}])"));

    // The other tools' sample documents, JSON and YAML, 3.0 and 3.1.
    for (const auto* file : {"openapi/petstore-3.0.json", "openapi/petstore-3.1.json", "openapi/request-examples.json",
                             "openapi/form-data.json", "openapi/circular.json", "kin-openapi/test.openapi.yml",
                             "kin-openapi/testref.openapi.json", "kin-openapi/circularref.openapi.yml"}) {
        auto got = text(slurp(samples / file), fs::path(file).filename().string());
        EXPECT_FALSE(got["preview"]["environments"].empty()) << file;
    }
    auto pets = text(slurp(samples / "openapi" / "petstore-3.0.json"), "petstore.json")["preview"];
    EXPECT_GE(pets["calls"].size(), 3u);
    EXPECT_EQ(pets["environments"][0]["vars"][0]["value"], "http://petstore.swagger.io/v2");
}

// YAML lets a key be a list or a map: such a name is no property, scheme or media type, and a
// schema reached from two places counts its skipped name once.
TEST_F(CallsImport, OpenApiYamlNamesThatArentTextAreSkippedAndCounted) {
    const std::string document = R"(openapi: 3.0.0
components:
  schemas:
    s:
      properties:
        ? [1, 2]
        : {type: string}
        ok: {type: integer}
  securitySchemes:
    b: {type: http, scheme: bearer}
paths:
  /a:
    post:
      security: [{? [b]: [], b: []}]
      requestBody:
        content:
          ? [application/json]
          : {example: 1}
          text/plain:
            schema: {$ref: "#/components/schemas/s"}
  /b:
    post:
      requestBody:
        content:
          application/json:
            schema:
              properties:
                one: {$ref: "#/components/schemas/s"}
                two: {$ref: "#/components/schemas/s"}
                ? {m: 1}
                : {type: string}
                ~: {type: boolean}
  /c:
    post:
      requestBody:
        content:
          application/json:
            examples: {e: {value: null}}
            schema: {type: integer}
)";
    auto preview = text(document, "api.yaml")["preview"];
    ASSERT_EQ(preview["calls"].size(), 3u) << preview.dump();
    const auto& a = preview["calls"][0]["request"];
    EXPECT_EQ(a["auth"], json::parse(R"({"kind":"bearer","token":"{{token}}"})"));
    EXPECT_EQ(a["body"], json::parse(R"({"kind":"text","text":"{\n  \"ok\": 0\n}"})"));
    EXPECT_EQ(preview["calls"][1]["request"]["body"]["text"],
              "{\n  \"one\": {\n    \"ok\": 0\n  },\n  \"two\": {\n    \"ok\": 0\n  },\n  \"\": false\n}");
    // An example given as null is that example, not a cue to build one from the schema.
    EXPECT_EQ(preview["calls"][2]["request"]["body"]["text"], "null");
    EXPECT_EQ(preview["warnings"], json::array({"Skipped 2 properties whose names aren't text."}));
}

// The server address is cut by characters once its variables are in, never inside a character.
TEST_F(CallsImport, OpenApiServerAddressIsCutAfterItsVariables) {
    std::string wide;
    for (int i = 0; i < 2048; ++i) wide += "\U0001D11E";
    const json document = {{"openapi", "3.0.0"},
                           {"paths", json::object()},
                           {"servers", {{{"url", "{a}{b}"}, {"variables", {{"a", {{"default", wide}}}, {"b", {{"default", "\U0001D11E"}}}}}}}}};
    auto preview = text(document.dump())["preview"];
    const auto base = preview["environments"][0]["vars"][0]["value"].get<std::string>();
    EXPECT_EQ(base, wide.substr(0, wide.size() - 4) + "…");
}

TEST_F(CallsImport, PostmanHarInsomniaHttpAndBrunoSourcesImport) {
    auto postman = text(slurp(samples / "postman" / "complex-v2_1-input.json"), "complex.json")["preview"];
    EXPECT_FALSE(postman["calls"].empty()) << postman.dump();
    EXPECT_FALSE(postman["folders"].empty());
    for (const auto* file : {"basic-auth-v2_0-input.json", "bearer-token-v2_1-input.json", "complex-v2_0-input.json",
                             "minimal-v2_0-input.json", "oauth2_0-auth-v2_1-input.json"}) {
        EXPECT_FALSE(text(slurp(samples / "postman" / file), file)["preview"]["calls"].empty()) << file;
    }
    auto digest = text(slurp(samples / "postman" / "digest-auth-v2_1-input.json"))["preview"];
    EXPECT_EQ(digest["warnings"][0],
              "Quenlo doesn't sign in with digest auth, so calls that use it were imported without it. Set their auth by hand.");
    auto environment = text(slurp(samples / "postman" / "environment-input.json"))["preview"];
    ASSERT_EQ(environment["environments"].size(), 1u);
    EXPECT_EQ(refusal(slurp(samples / "postman" / "v1-collection.json")),
              "This is a Postman v1 collection. Export it from Postman as Collection v2.1, then import that.");

    auto har = text(slurp(samples / "har" / "deep-input.json"), "deep.har")["preview"];
    EXPECT_FALSE(har["calls"].empty()) << har.dump();
    EXPECT_TRUE(text(slurp(samples / "har" / "no-requests-input.json"))["preview"]["calls"].empty());
    // A recording of 100,000 requests previews the first thousand, and says so.
    json entries = json::array();
    for (int i = 0; i < 100'000; ++i)
        entries.push_back({{"request", {{"method", "GET"}, {"url", fmt::format("https://api.example.com/items/{}", i)}}}});
    // Sent from a file: the text is longer than a command line's argument may be.
    const auto har_file = work.path() / "big-import.json";
    write(har_file, json{{"source", {{"kind", "text"}, {"name", "big.har"}, {"text", json{{"log", {{"entries", std::move(entries)}}}}.dump()}}}}.dump());
    Child posted({{"/usr/bin/curl", "-sS", "--max-time", "120", "--unix-socket", daemon->socket().string(), "-H",
                   "content-type: application/json", "--data-binary", "@" + har_file.string(),
                   "http://wyveld/v1/sites/shop/calls/import"},
                  {}});
    posted.wait(150s);
    const auto answer = json::parse(posted.out(), nullptr, false);
    ASSERT_TRUE(answer.is_object() && answer.contains("preview")) << posted.out().substr(0, 500) << posted.err();
    const auto& big = answer["preview"];
    EXPECT_EQ(big["calls"].size(), 1000u);
    EXPECT_EQ(big["warnings"].back(), "The preview shows the first 1000 of 100000 calls; importing adds them all.");
    EXPECT_EQ(refusal(R"({"log":{"entries":{}}})"), "This HAR file has no requests in it. Save it again with the requests listed.");

    auto insomnia = text(slurp(samples / "insomnia" / "complex-input.json"))["preview"];
    EXPECT_FALSE(insomnia["calls"].empty()) << insomnia.dump();

    auto http = text("@token = abc\n\n### List\nGET {{base}}/users HTTP/1.1\nAccept: application/json\n\n###\nPOST /users\n"
                     "Content-Type: application/json\n\n{\"name\":\"a\"}\n",
                     "api.http")["preview"];
    ASSERT_EQ(http["calls"].size(), 2u) << http.dump();
    EXPECT_EQ(http["calls"][0]["name"], "List");
    EXPECT_EQ(http["calls"][1]["request"]["body"]["kind"], "json");
    EXPECT_EQ(http["folders"][0]["name"], "api");
    EXPECT_EQ(http["folders"][0]["vars"][0], json::parse(R"({"name":"token","value":"abc"})"));

    auto shop = text(slurp(samples / "http" / "shop.http"), "shop.http")["preview"];
    ASSERT_EQ(shop["calls"].size(), 3u) << shop.dump();
    EXPECT_EQ(shop["calls"][0]["request"]["url"], "{{base}}/api/products?page=1");
    EXPECT_EQ(shop["calls"][1]["name"], "Create a product");
    EXPECT_EQ(shop["calls"][2]["name"], "Upload a picture");
    EXPECT_EQ(shop["calls"][2]["request"]["body"], json::parse(R"({"kind":"file","path":"./mug.png"})"));
    EXPECT_EQ(shop["folders"][0]["vars"],
              json::parse(R"([{"name":"base","value":"{{site.url}}"},{"name":"token","value":"{{$guid}}"}])"));

    auto open = import({{"source", {{"kind", "folder"}, {"path", (samples / "opencollection" / "shop-api").string()}}}})["preview"];
    ASSERT_EQ(open["calls"].size(), 2u) << open.dump();
    EXPECT_EQ(open["calls"][0]["name"], "Show user");
    EXPECT_EQ(open["calls"][0]["request"]["url"], "{{base}}/users/{{id}}");
    EXPECT_EQ(open["calls"][1]["request"]["checks"][0]["value"], "201");
    EXPECT_EQ(open["folders"][1]["name"], "Users");
    EXPECT_EQ(open["environments"][0]["vars"][1], json::parse(R"({"name":"password","secret":true})"));

    auto bru = text(slurp(samples / "bruno" / "request.bru"), "request.bru")["preview"];
    ASSERT_EQ(bru["calls"].size(), 1u) << bru.dump();
    EXPECT_EQ(bru["calls"][0]["name"], "Send Bulk SMS");

    const auto folder = work.path() / "bruno-api";
    write(folder / "bruno.json", R"({"version":"1","name":"Shop API","type":"collection"})");
    write(folder / "users" / "list.bru", "meta {\n  name: List users\n  seq: 2\n}\n\nget {\n  url: {{base}}/users\n}\n");
    write(folder / "users" / "create.bru", "meta {\n  name: Create user\n  seq: 1\n}\n\npost {\n  url: {{base}}/users\n  body: json\n}\n\n"
                                           "body:json {\n  {\"name\": \"a\"}\n}\n");
    write(folder / "users" / "folder.bru", "meta {\n  name: People\n}\n");
    fs::copy_file(samples / "bruno" / "collection.bru", folder / "collection.bru");
    write(folder / "environments" / "Local.bru", "vars {\n  base: http://shop.test\n}\nvars:secret [\n  token\n]\n");
    auto collection = import({{"source", {{"kind", "folder"}, {"path", folder.string()}}}})["preview"];
    ASSERT_EQ(collection["calls"].size(), 2u) << collection.dump();
    EXPECT_EQ(collection["calls"][0]["name"], "Create user");
    EXPECT_EQ(collection["calls"][1]["name"], "List users");
    EXPECT_EQ(collection["folders"][1]["name"], "People");
    EXPECT_EQ(collection["folders"][0]["auth"], json::parse(R"({"kind":"none"})"));
    EXPECT_EQ(collection["folders"][0]["headers"][0], json::parse(R"({"name":"content-type","value":"application/json"})"));
    EXPECT_EQ(collection["environments"][0]["vars"],
              json::parse(R"([{"name":"base","value":"{{site.url}}"},{"name":"token","secret":true}])"));
    EXPECT_EQ(collection["warnings"],
              json::array({"Scripts and tests were left out: Quenlo doesn't run them. Use checks and kept values instead.",
                           "Secret values weren't imported. Fill them in under the environment.",
                           "Passwords, tokens, keys and cookies in these calls are kept in Quenlo's secrets, not in the calls: "
                           "each call names its value as {{name}}."}));
}

// Aliases are budgeted across an OpenCollection folder as a whole: two files each under the
// budget, together over it, can't together expand past what a single file may.
// A pasted saved call: its request read as the calls API reads one, in object or list form; one
// that doesn't read, and isn't an OpenCollection request either, is refused with the reason.
TEST_F(CallsImport, ASavedCallsRequestReadsOrSaysWhyNot) {
    auto first = [&](const std::string& yaml) { return text(yaml)["preview"]["calls"][0]; };
    EXPECT_EQ(first("name: one\nrequest: [get, /a]\n"), json::parse(R"({"folder":null,"name":"one","request":{"method":"GET","url":"/a"}})"));
    EXPECT_EQ(first("name: two\nrequest:\n  method: POST\n  url: /b\n  checks: [[{kind: status}, isNot, '500']]\n")["request"]["checks"],
              json::parse(R"([{"op":"isNot","target":{"kind":"status"},"value":"500"}])"));
    // Without a method it is still an OpenCollection request, which defaults to GET.
    EXPECT_EQ(first("name: three\nrequest:\n  url: /c\n")["request"], json::parse(R"({"method":"GET","url":"/c"})"));

    const std::pair<std::string, std::string> refusals[] = {
        {"name: one\nrequest: [GET]\n", "invalid length 1, expected struct Request with 11 elements"},
        {"name: one\nrequest: 5\n", "invalid type: integer `5`, expected struct Request"},
        {"name: one\nrequest: [GET, /a, [], [], {kind: none}, {kind: inherit}, [], [], [], '', null, 12]\n",
         "invalid length 12, expected fewer elements in array"},
    };
    for (const auto& [yaml, want] : refusals) EXPECT_EQ(refusal(yaml), want) << yaml;
}

TEST_F(CallsImport, AnOpenCollectionFolderSpendsOneAliasBudget) {
    const auto folder = work.path() / "aliases";
    std::string anchor = "[x";
    for (int i = 1; i < 1000; ++i) anchor += ",x";
    anchor += "]";
    auto request = [&](int n, int copies) {
        std::string aliases = "*a";
        for (int i = 1; i < copies; ++i) aliases += ", *a";
        return fmt::format("info:\n  name: r{}\nhttp:\n  method: GET\n  url: /r{}\nx: &a {}\ny: [{}]\n", n, n, anchor, aliases);
    };
    write(folder / "opencollection.yml", "info:\n  name: Aliases\n");
    write(folder / "reqs" / "a.yml", request(1, 120));
    auto one = import({{"source", {{"kind", "folder"}, {"path", folder.string()}}}})["preview"];
    EXPECT_EQ(one["calls"].size(), 1u) << one.dump().substr(0, 500);

    write(folder / "reqs" / "b.yml", request(2, 120));
    EXPECT_EQ(import({{"source", {{"kind", "folder"}, {"path", folder.string()}}}}, 400)["error"],
              "reqs/b.yml can't be imported: its YAML aliases (*name) copy in more than 200,000 entries or 32 MB, "
              "more than Quenlo reads. Fix the file, then import the folder again.");
}

TEST_F(CallsImport, ApplyingAddsToTheSiteWithinItsLimitsAndKeepsCredentialsSecret) {
    // The site keeps its calls in its project: an applied import is written there too.
    ASSERT_EQ(daemon->call("POST", "/v1/sites/shop/calls/project", json{{"folder", "calls"}}.dump()).status, 200);
    std::string many;
    for (int i = 0; i < 480; ++i) many += "###\nGET /item/" + std::to_string(i) + "\n\n";
    auto applied = import({{"source", {{"kind", "text"}, {"text", many}, {"name", "items.http"}}}, {"apply", true}});
    ASSERT_EQ(applied["calls"].size(), 480u);
    EXPECT_EQ(applied["warnings"], json::array());

    std::string more;
    for (int i = 0; i < 21; ++i) more += "###\nGET /more/" + std::to_string(i) + "\n\n";
    auto refused = import({{"source", {{"kind", "text"}, {"text", more}, {"name", "more.http"}}}, {"apply", true}}, 400);
    EXPECT_EQ(refused["error"], "That would make 501 calls, more than the 500 a site keeps. Import fewer, or delete some first.");
    EXPECT_EQ(view()["calls"].size(), 480u);

    auto curl = import({{"source", {{"kind", "text"}, {"name", "curl"},
                                    {"text", "curl -u ada:pa55word -H 'Cookie: session=s3cret' https://shop.test/api/me"}}},
                        {"apply", true},
                        {"into", "Pasted"}});
    EXPECT_EQ(curl["warnings"].size(), 1u) << curl["warnings"].dump();
    json call;
    for (const auto& c : curl["calls"]) {
        if (c["name"] == "GET /api/me") call = c;
    }
    ASSERT_FALSE(call.is_null());
    EXPECT_EQ(call["request"]["url"], "{{site.url}}/api/me");
    EXPECT_EQ(call["request"]["auth"]["username"], "ada");
    EXPECT_TRUE(call["request"]["auth"]["password"].get<std::string>().starts_with("{{")) << call.dump();
    EXPECT_TRUE(call["request"]["headers"][0]["value"].get<std::string>().starts_with("{{")) << call.dump();
    for (const auto& folder : curl["folders"]) {
        if (folder["id"] == call["folder"]) {
            EXPECT_EQ(folder["name"], "Pasted");
        }
    }
    const auto folders = curl["folders"].size();
    auto second = import({{"source", {{"kind", "text"}, {"name", "curl"}, {"text", "curl https://shop.test/api/next"}}},
                          {"apply", true},
                          {"into", call["folder"]}});
    EXPECT_EQ(second["folders"].size(), folders);
    EXPECT_EQ(second["calls"].back()["folder"], call["folder"]);

    std::string written;
    for (const auto& entry : fs::recursive_directory_iterator(sites / "shop" / "calls")) {
        if (entry.is_regular_file()) written += slurp(entry.path());
    }
    EXPECT_NE(written.find("/api/me"), std::string::npos);
    EXPECT_NE(written.find("/item/479"), std::string::npos);
    EXPECT_EQ(written.find("pa55word"), std::string::npos);
    EXPECT_EQ(written.find("s3cret"), std::string::npos);

    const auto database = slurp(daemon->home() / "db" / "wyvel.db") + slurp(daemon->home() / "db" / "wyvel.db-wal");
    EXPECT_EQ(database.find("pa55word"), std::string::npos);
    EXPECT_EQ(database.find("s3cret"), std::string::npos);

    auto env = import({{"source", {{"kind", "text"}, {"text", slurp(samples / "postman" / "environment-input.json")}}}, {"apply", true}});
    auto again = import({{"source", {{"kind", "text"}, {"text", slurp(samples / "postman" / "environment-input.json")}}}, {"apply", true}});
    ASSERT_EQ(again["environments"].size(), 2u);
    EXPECT_EQ(again["environments"][1]["name"].get<std::string>(), again["environments"][0]["name"].get<std::string>() + " 2");
}

} // namespace
} // namespace wyvel::e2e
