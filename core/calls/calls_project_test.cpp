/*
 * Exercises the calls folder of a site without an engine: file names and digests, the plan of
 * files, the check of a chosen folder, reading files back and merging in stored calls. The naming
 * and merge tests work on values in memory, while the fixture's tests put files in a temporary
 * folder. Where a test checks a round trip, it writes what plan_calls_folder gives and compares
 * what read_calls_folder makes of it. Refusals are compared by their text, so a reworded sentence
 * needs its test changed too.
 */
#include "core/calls/calls_project.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/codec/json_codec.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::calls {
namespace {

using wyvel::testing::TempFolderTest;
namespace fs = std::filesystem;

// A slug lowers letters, strips accents and turns runs of other characters into one dash, with
// none left at the end: "Get Users (beta)" gives get-users-beta. A name with nothing usable still
// needs a file name, so "!!!" becomes untitled.
TEST(CallsFolderNames, SlugsAndDigests) {
    const std::pair<std::string_view, std::string_view> slugs[] = {
        {"Get Users (beta)", "get-users-beta"}, {"Ünïcödé café", "unicode-cafe"}, {"!!!", "untitled"}, {"Straße", "strasse"}};
    for (const auto& [name, slug] : slugs) EXPECT_EQ(name_slug(name), slug) << name;
    // Long names are cut: 100 letters leave a slug of 60.
    EXPECT_EQ(name_slug(std::string(100, 'a')).size(), 60u);
    // CR LF and LF give one digest, so a checkout that converts line ends doesn't look like a
    // change by hand. A CR without an LF still counts as content.
    EXPECT_EQ(calls_file_digest("a\r\nb\n"), calls_file_digest("a\nb\n"));
    EXPECT_NE(calls_file_digest("a\rb"), calls_file_digest("ab"));
}

// collection.yml and environments/ have a meaning of their own in the layout. A call named
// Collection or a folder named Environments would land on them, so each gets the suffix -2.
TEST(CallsFolderNames, PlanKeepsReservedNamesFree) {
    SiteCalls collection{"shop", {}, {}, {}};
    CallFolder folder;
    folder.id = "f-1";
    folder.name = "Environments";
    collection.folders.push_back(folder);
    // "List users" and "list-users!" both slug to list-users. The first keeps the plain name and
    // the second becomes list-users-2.yml, so neither overwrites the other.
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"c-2", "Collection"}, {"c-3", "List users"}, {"c-4", "list-users!"}}) {
        CallView call;
        call.id = id;
        call.name = name;
        call.request.method = "GET";
        call.request.url = "/users";
        collection.calls.push_back(call);
    }
    // The last member of a variable marks it secret: token is secret here, host isn't.
    CallEnvironment env{"e-5", "shop", "Local", {{"token", "kept out", true}, {"host", "shop.test", false}}};
    collection.environments.push_back(env);
    std::vector<std::string> paths;
    std::string env_text;
    for (const auto& file : plan_calls_folder(collection)) {
        paths.push_back(file.path);
        if (file.path.starts_with("environments/")) env_text = file.text;
    }
    // The paths come in byte order. A dash sorts before a dot and a slash, which is why
    // collection-2.yml stands before collection.yml.
    EXPECT_EQ(paths, (std::vector<std::string>{"collection-2.yml", "collection.yml", "environments-2/folder.yml",
                                               "environments/local.yml", "list-users-2.yml", "list-users.yml"}));
    // A secret's value must stay out of files meant for a repository. The variable is still
    // written with its mark, so a reader knows a value has to be filled in.
    EXPECT_EQ(env_text.find("kept out"), std::string::npos) << env_text;
    EXPECT_NE(env_text.find("secret: true"), std::string::npos) << env_text;
}

// Gives each test a path for a calls folder under the temporary one. The folder itself doesn't
// exist until put or the test creates it.
class CallsFolderFiles : public TempFolderTest {
protected:
    const fs::path calls = dir / "calls";
    // Creates the parent folders first, since ofstream doesn't. The stream is a temporary, closed
    // at the end of its statement, so a read that follows finds the whole text.
    void put(const std::string& rel, const std::string& text) {
        fs::create_directories((calls / rel).parent_path());
        std::ofstream(calls / rel) << text;
    }
};

TEST_F(CallsFolderFiles, ChosenFoldersStayInsideTheSite) {
    const auto site = dir / "site";
    fs::create_directories(site / "inside");
    // The link sits inside the site but leads to the site's parent, so a path through it looks
    // fine as text and still leaves the site.
    fs::create_directory_symlink(dir, site / "out");
    // Neither calls folder exists yet: a path is accepted before its folder is made, with or
    // without an existing parent.
    EXPECT_TRUE(check_calls_folder_path(site, "calls"));
    EXPECT_TRUE(check_calls_folder_path(site, "inside/calls"));
    // The empty text would be the site's folder itself. calls/../x is refused although it would
    // end up inside, and the backslash and drive forms are refused on systems where they'd be
    // plain names too.
    for (std::string_view bad : {"", "../x", "calls/../x", "/calls", "\\calls", "C:calls", "out", "out/calls"}) {
        auto refused = check_calls_folder_path(site, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message(),
                  std::string(bad) + " isn't inside the site's folder. Pick a folder inside it, like calls.");
    }
}

TEST_F(CallsFolderFiles, WrittenFilesReadBackAndAliasesAreRefused) {
    SiteCalls collection{"shop", {}, {}, {}};
    CallView call;
    call.id = "c-1";
    call.name = "List users";
    call.request.method = "POST";
    call.request.url = "/users?x=1";
    // The switched-off header with an empty value has to survive as well, or a save would lose
    // what the user only turned off.
    call.request.headers = {{"Accept", "application/json", true}, {"X-Off", "", false}};
    // The body holds line ends, quotes and a colon followed by a space, which would be YAML syntax
    // if written plain.
    call.request.body = api::calls::JsonBody{"{\n  \"a\": \"b: c\"\n}"};
    call.request.checks = {{api::calls::StatusTarget{}, api::calls::CallCheckOp::is, "200", true}};
    collection.calls.push_back(call);
    fs::create_directories(dir / "calls");
    for (const auto& file : plan_calls_folder(collection)) std::ofstream(dir / "calls" / file.path) << file.text;
    std::map<std::string, std::string> hashes;
    auto read = read_calls_folder(dir / "calls", "shop", hashes);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->calls.size(), 1u);
    EXPECT_EQ(read->calls[0].request, call.request);
    EXPECT_EQ(read->calls[0].id, "c-1");
    // One entry for collection.yml and one for list-users.yml: the digests cover the collection
    // file as well as the records.
    EXPECT_EQ(hashes.size(), 2u);

    // The file would be a valid call if the alias were resolved, so this shows that the anchor
    // alone is enough for a refusal.
    std::ofstream(dir / "calls" / "list-users.yml") << "name: &n x\nsort: *n\nrequest: {method: GET, url: /}\n";
    auto refused = read_calls_folder(dir / "calls", "shop", hashes);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("uses YAML anchors or aliases (&name, *name), which Quenlo doesn't read here"),
              std::string::npos)
        << refused.error().message();
}

TEST_F(CallsFolderFiles, TextsAreWrittenAsTheyReadBack) {
    CallView call;
    call.id = "c-1";
    call.name = "Texts";
    call.request.method = "GET";
    call.request.url = "/";
    // Unquoted, 200, true and 12 would read back as a number or a boolean, the padding would be
    // lost, and " # c" would start a comment. The headers share the name X, so the comparison at
    // the end also proves that duplicates and their order are kept.
    const std::vector<std::string> values = {"200", "true", "12", "it's", "  padded ", "a: b # c", "é", "{{token}}", "tab\there"};
    for (const auto& v : values) call.request.headers.push_back({"X", v, true});
    call.request.docs = "First line\n  indented\n\nlast\n";
    // A YAML block needs an indentation mark when its text starts with a space, and a chomping
    // mark to keep more than one line end. Without them this body would come back changed.
    call.request.body = api::calls::TextBody{" starts with a space\nand ends with two\n\n"};
    // The first value must not gain a line end. The second has a CR LF, which YAML turns into a
    // plain LF inside a block, so it needs another form to read back the same.
    call.request.vars = {{"one", "no line end\nat the end", true}, {"crlf", "a\r\nb", true}};
    SiteCalls collection{"shop", {}, {call}, {}};
    fs::create_directories(dir / "calls");
    std::string text;
    for (const auto& file : plan_calls_folder(collection)) {
        std::ofstream(dir / "calls" / file.path) << file.text;
        if (file.path == "texts.yml") text = file.text;
    }
    // Texts that would read as something else are single-quoted; several lines are a literal block.
    for (std::string_view part : {"value: '200'", "value: 'true'", "value: '12'", "value: 'it''s'", "docs: |\n",
                                  "    First line\n      indented\n\n    last\n"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    std::map<std::string, std::string> hashes;
    auto read = read_calls_folder(dir / "calls", "shop", hashes);
    ASSERT_TRUE(read) << read.error().message() << "\n" << text;
    ASSERT_EQ(read->calls.size(), 1u);
    EXPECT_EQ(read->calls[0].request, call.request) << text;
}

// One tree holds records, a duplicate id, files without ids and files that have nothing to do with
// calls. It has to read as two folders, three calls and one environment.
TEST_F(CallsFolderFiles, EveryFileFindsItsPlaceAndItsOwnId) {
    put("collection.yml", "version: 1\nsite: shop\n");
    put("folder.yml", "");
    // The method is written with spaces and in lower case, and must read back as GET.
    put("users/one.yml", "id: c-7\nname: One\nrequest: {method: ' get ', url: /one}\n");
    put("users/two.yml", "id: c-7\nrequest: {method: GET, url: /two}\n");
    // users has no folder.yml and so goes by its directory's name, while admin takes the name in
    // its file.
    put("users/admin/folder.yml", "name: Admins\n");
    // One ".yaml" and then one ".yml" come off a file's name.
    put("list-users.yml.yaml", "request: {method: GET, url: /}\n");
    // A secret value typed into the file by hand is dropped: the variable reads back with an empty
    // value.
    put("environments/staging.yml", "vars:\n- {name: key, value: shh, secret: true}\n");
    // Folders below environments, node_modules and names starting with a dot aren't read as calls.
    // These contents would fail as a call, so reading one by mistake would fail the whole read.
    put("environments/old/local.yml", "not: a call\n");
    put("node_modules/pkg/x.yml", "not: a call\n");
    put(".github/workflows/ci.yml", "on: push\n");

    std::map<std::string, std::string> hashes;
    auto read = read_calls_folder(calls, "shop", hashes);
    ASSERT_TRUE(read) << read.error().message();
    std::vector<std::string> folders;
    for (const auto& f : read->folders) folders.push_back(f.name + "<" + f.parent.value_or("") + ">");
    // Checked with ASSERT before the next line indexes the folders, since a shorter list would
    // make that index undefined.
    ASSERT_EQ(read->folders.size(), 2u);
    EXPECT_EQ(folders, (std::vector<std::string>{"users<>", "Admins<" + read->folders[0].id + ">"}));
    std::vector<std::string> calls_read;
    for (const auto& c : read->calls) calls_read.push_back(c.id + " " + c.name + " " + c.request.method + " " + c.folder.value_or("top"));
    ASSERT_EQ(read->calls.size(), 3u);
    // The number is derived and not known here, so the id is rebuilt from its own digits: this
    // holds only if it starts with "c-".
    EXPECT_EQ(calls_read[0], "c-" + read->calls[0].id.substr(2) + " list-users GET top");
    EXPECT_EQ(calls_read[1], "c-7 One GET " + read->folders[0].id);
    // The second file naming a taken id gets its own.
    EXPECT_NE(read->calls[2].id, "c-7");
    EXPECT_EQ(read->calls[2].name, "two");
    ASSERT_EQ(read->environments.size(), 1u);
    EXPECT_EQ(read->environments[0].name, "staging");
    EXPECT_EQ(read->environments[0].vars[0].value, "");
    // Files that are no record stay out of the hashes, so no write ever removes them.
    for (const auto& foreign : {"folder.yml", "environments/old/local.yml", "node_modules/pkg/x.yml", ".github/workflows/ci.yml"}) {
        EXPECT_FALSE(hashes.contains(foreign)) << foreign;
    }

    // Derived ids are the letter and a number below 10^12 that every read of the same site and path gives.
    for (const auto& id : {read->folders[0].id, read->calls[0].id, read->calls[2].id, read->environments[0].id}) {
        // Two characters for the letter and dash plus at most 12 digits make 14.
        EXPECT_TRUE(id.size() > 2 && id[1] == '-' && id.size() <= 14) << id;
        EXPECT_EQ(id.find_first_not_of("0123456789", 2), std::string::npos) << id;
    }
    std::map<std::string, std::string> again_hashes;
    auto again = read_calls_folder(calls, "shop", again_hashes);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->calls[0].id, read->calls[0].id);
    EXPECT_EQ(again->folders[0].id, read->folders[0].id);
    // The same path read for another site gives another id, so two sites that share a folder's
    // files don't share ids. The site named in collection.yml doesn't stop the read.
    auto other = read_calls_folder(calls, "blog", again_hashes);
    ASSERT_TRUE(other);
    EXPECT_NE(other->calls[0].id, read->calls[0].id);
}

// Sorts and ids are chosen to disagree with the file names, so an order left over from walking the
// directory would fail.
TEST_F(CallsFolderFiles, AFolderReadsInTheCollectionsOwnOrder) {
    put("a.yml", "id: c-30\nname: A\nsort: 5\nrequest: {method: GET, url: /a}\n");
    put("b.yml", "id: c-4\nname: B\nsort: 1\nrequest: {method: GET, url: /b}\n");
    put("c.yml", "id: c-2\nname: C\nsort: 1\nrequest: {method: GET, url: /c}\n");
    put("aye/folder.yml", "id: f-10\nname: Aye\nsort: 3\n");
    put("aye/q.yml", "id: c-40\nname: In Aye\nrequest: {method: GET, url: /y}\n");
    put("zed/folder.yml", "id: f-9\nname: Zed\n");
    put("zed/q.yml", "id: c-41\nname: In Zed\nrequest: {method: GET, url: /z}\n");
    put("zed/sub/folder.yml", "id: f-1\nname: Sub\n");
    put("environments/b.yml", "id: e-12\nname: Late\nvars: []\n");
    put("environments/c.yml", "id: e-3\nname: Early\nvars: []\n");
    std::map<std::string, std::string> hashes;
    auto read = read_calls_folder(calls, "shop", hashes);
    ASSERT_TRUE(read) << read.error().message();
    // Folders by parent (none first, then the parent's id), sort and id number; calls likewise by folder.
    std::vector<std::string> folders, calls_read, environments;
    for (const auto& f : read->folders) folders.push_back(f.name);
    for (const auto& c : read->calls) calls_read.push_back(c.name);
    for (const auto& e : read->environments) environments.push_back(e.name);
    // Zed has no sort and comes before Aye with 3, although f-9 is found later on disk. Sub has
    // the lowest id but a parent, so it comes last.
    EXPECT_EQ(folders, (std::vector<std::string>{"Zed", "Aye", "Sub"}));
    // C and B both sort at 1, so c-2 goes before c-4. In Aye precedes In Zed because parent ids
    // compare as text, where f-10 is before f-9.
    EXPECT_EQ(calls_read, (std::vector<std::string>{"C", "B", "A", "In Aye", "In Zed"}));
    // Here the number in the id decides: e-3 before e-12, which text order would reverse.
    EXPECT_EQ(environments, (std::vector<std::string>{"Early", "Late"}));
}

// A word such as query may also be written as a map with that word as its one key and nothing, or
// an empty map, as its value. A value with content, a list or an unknown word is refused with the
// reason.
TEST_F(CallsFolderFiles, VariantWordsMayBeWrittenAsOneEntryMaps) {
    fs::create_directories(calls);
    struct Case {
        std::string auth;
        std::string want;  // the auth read back as JSON, or the start of the refusal's reason
    };
    const Case cases[] = {
        {"{kind: apiKey, in: query}", R"({"kind":"apiKey","name":"","value":"","in":"query"})"},
        {"{kind: apiKey, in: {query: }}", R"({"kind":"apiKey","name":"","value":"","in":"query"})"},
        {"{kind: apiKey, in: {query: {}}}", R"({"kind":"apiKey","name":"","value":"","in":"query"})"},
        {"{kind: oauth2, grant: {clientCredentials: {}}}",
         R"({"kind":"oauth2","grant":"clientCredentials","auth_url":"","token_url":"","client_id":"","client_secret":"","scopes":""})"},
        {"{kind: apiKey, in: {query: {a: 1}}}", "request.auth: invalid type: map, expected unit variant"},
        {"{kind: apiKey, in: {query: [], header: }}", "request.auth: invalid type: sequence, expected unit variant"},
        {"{kind: apiKey, in: {Query: {}}}", "request.auth: unknown variant `Query`, expected `header` or `query`"},
    };
    for (const auto& c : cases) {
        std::ofstream(calls / "one.yml") << "request:\n  method: GET\n  url: /\n  auth: " << c.auth << "\n";
        std::map<std::string, std::string> hashes;
        auto read = read_calls_folder(calls, "shop", hashes);
        // An expected text that starts with a brace is JSON and means the read must succeed;
        // anything else is the start of a refusal.
        if (c.want.starts_with("{")) {
            ASSERT_TRUE(read) << c.auth << ": " << read.error().message();
            // Compared as dumped text, so the order of the members is checked along with their
            // values.
            EXPECT_EQ(codec::encode_json(read->calls.at(0).request.auth).dump(), c.want) << c.auth;
        } else {
            ASSERT_FALSE(read) << c.auth;
            EXPECT_NE(read.error().message().find("one.yml isn't a calls file Quenlo can read: " + c.want), std::string::npos)
                << c.auth << ": " << read.error().message();
        }
    }
}

TEST_F(CallsFolderFiles, ACollectionFileIsReadNoFurtherThanACallsFile) {
    fs::create_directories(calls);
    const std::string head = "version: 1\nsite: shop\n# ";
    auto sized = [&](std::size_t size) {
        // The filler is a YAML comment, so the size changes and the meaning doesn't. The head has
        // 24 bytes and the line end one, so 4194304 bytes need 4194279 filler letters.
        std::ofstream(calls / "collection.yml") << head << std::string(size - head.size() - 1, 'x') << "\n";
    };
    sized(4u << 20);
    auto read = read_collection_site(calls);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, std::optional<std::string>("shop"));
    // One byte past the limit is refused, which with the read above fixes the limit as inclusive.
    sized((4u << 20) + 1);
    read = read_collection_site(calls);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "collection.yml isn't a calls file Quenlo can read: it's bigger than 4 MB, more "
                                      "than Quenlo reads. Fix the file, or delete it.");
    // The byte ff can't occur in UTF-8. Such a file gets a different sentence from one that is
    // text but not a calls file.
    std::ofstream(calls / "collection.yml", std::ios::binary) << "site: \xff\n";
    read = read_collection_site(calls);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message().starts_with("Couldn't read collection.yml: ")) << read.error().message();
}

TEST(CallsFolderMerge, StoredCallsJoinTheFolderWithoutLosingEither) {
    auto folder = [](std::string id, std::string name, std::optional<std::string> parent = std::nullopt) {
        CallFolder f;
        f.id = std::move(id);
        f.site = "shop";
        f.name = std::move(name);
        f.parent = std::move(parent);
        return f;
    };
    auto call = [](std::string id, std::string name, std::optional<std::string> in = std::nullopt) {
        CallView c;
        c.id = std::move(id);
        c.site = "shop";
        c.name = std::move(name);
        c.folder = std::move(in);
        c.request.method = "GET";
        c.request.url = "/";
        return c;
    };
    // The folder and the store agree on f-1 and c-1, use c-2 for different calls, and hold
    // environments named Local with different variables.
    SiteCalls read{"shop", {folder("f-1", "API")}, {call("c-1", "Home"), call("c-2", "Users", "f-1")},
                   {{"e-1", "shop", "Local", {}}}};
    SiteCalls stored{"shop",
                     {folder("f-1", "API"), folder("f-2", "Old"), folder("f-3", "Sub", "f-2")},
                     {call("c-1", "Home"), call("c-2", "Orders", "f-3"), call("c-9", "Extra")},
                     {{"e-1", "shop", "Local", {{"token", "", true}}}, {"e-5", "shop", "Staging", {}}}};
    // Fresh ids count up from 100 whatever their letter, so the expected ids also show the order
    // in which they were asked for.
    int n = 100;
    const bool added = merge_stored_calls(read, stored, [&](char letter) { return std::string(1, letter) + "-" + std::to_string(n++); });
    EXPECT_TRUE(added);
    std::vector<std::string> ids;
    for (const auto& f : read.folders) ids.push_back(f.id + ":" + f.name + ":" + f.parent.value_or(""));
    // f-2 and f-3 are free in the folder, so they keep their ids and f-3 keeps its parent.
    EXPECT_EQ(ids, (std::vector<std::string>{"f-1:API:", "f-2:Old:", "f-3:Sub:f-2"}));
    ids.clear();
    for (const auto& c : read.calls) ids.push_back(c.id + ":" + c.name + ":" + c.folder.value_or(""));
    // The same call is there once; another call under a taken id gets a fresh one.
    EXPECT_EQ(ids, (std::vector<std::string>{"c-1:Home:", "c-2:Users:f-1", "c-100:Orders:f-3", "c-9:Extra:"}));
    ids.clear();
    for (const auto& e : read.environments) ids.push_back(e.id + ":" + e.name);
    // The stored Local has a variable the folder's lacks, so it counts as another environment: it
    // gets a fresh id and, as the name is taken, the suffix.
    EXPECT_EQ(ids, (std::vector<std::string>{"e-1:Local", "e-101:Local (Quenlo)", "e-5:Staging"}));

    SiteCalls again = read;
    // Merging what is already there appends nothing and says so, which keeps a repeated merge from
    // growing the collection.
    EXPECT_FALSE(merge_stored_calls(again, read, [&](char) { return std::string("x-1"); }));
}

} // namespace
} // namespace wyvel::calls
