#include "cli/sites/import_command.hpp"

#include "cli/text/import_display.hpp"
#include "cli/testing/stand_in_daemon.hpp"
#include "core/codec/json_codec.hpp"
#include "core/services/catalogue.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;
// The stand-in daemon and its captured console.
using namespace testing;

template <class T>
T record(std::string_view json) {
    auto read = codec::decode_json<T>(json);
    if (!read) throw std::runtime_error(read.error().detail());
    return std::move(*read);
}

TEST(ImportDisplay, JoinsPlansReportsAndDatabaseSteps) {
    EXPECT_EQ(join_with_and({"a"}), "a");
    EXPECT_EQ(join_with_and({"a", "b"}), "a and b");
    EXPECT_EQ(join_with_and({"a", "b", "c", "d"}), "a, b, c and d");

    const auto plan = record<api::ImportPlan>(R"({"source":"herd","root":"/home/me/.config/herd","items":[
        {"id":"folder:/srv","kind":"folder","title":"/srv","notes":[],"checked":true,"digest":"d1"},
        {"id":"site:shop","kind":"link","title":"Shop\u202e","detail":"PHP 8.3","notes":["one","two"],"checked":true,"digest":"d2"},
        {"id":"toml:shop","kind":"projectFile","title":"wyvel.toml","notes":[],"checked":false,"digest":"d3"},
        {"id":"toml:blog","kind":"projectFile","title":"wyvel.toml","notes":[],"checked":false,"digest":"d4"}],
        "already":["blog.test"],"unread":[{"path":"/x/bad.json","reason":"not JSON"}],"notes":[]})");
    EXPECT_EQ(render_import_plan(plan, {"folder:/srv"}, false),
              "From Herd's settings in /home/me/.config/herd:\n"
              "[x] folder:/srv\n"
              "[ ] site:shop  Shop\\u{202e}  PHP 8.3\n    one\n    two\n"
              "[ ] toml:shop  wyvel.toml\n[ ] toml:blog  wyvel.toml\n"
              "Add --project-files to write the wyvel.toml files too.\n"
              "\nAlready in Quenlo:\n  blog.test\n"
              "\nCouldn't read:\n  /x/bad.json: not JSON\n\n");
    EXPECT_EQ(render_import_plan(record<api::ImportPlan>(R"({"source":"projects","items":[],"already":[],"unread":[],"notes":["n"]})"), {}, true),
              "From the project files in your Quenlo sites' folders:\nNothing new to import.\n\nNotes:\n  n\n\n");

    auto counts = describe_import_counts(record<api::ImportReport>(
        R"({"folders":2,"sites":1,"settings":0,"projectFiles":3,"installingPhp":["8.2","8.3"],
            "failed":[{"id":"a","title":"Shop","error":"gone"},{"id":"b","title":"Blog","error":"bad"}]})"));
    EXPECT_EQ(counts.summary, (std::vector<std::string>{"Imported 2 folders, 1 site and 3 wyvel.toml files.",
                                                         "Installing PHP 8.2 and 8.3 in the background."}));
    EXPECT_EQ(counts.failures, (std::vector<std::string>{"Couldn't import Shop: gone", "Couldn't import Blog: bad"}));
    EXPECT_EQ(describe_import_counts(api::ImportReport{}).summary, std::vector<std::string>{"Nothing was imported."});
    api::ImportReport one_file;
    one_file.project_files = 1;
    EXPECT_EQ(describe_import_counts(one_file).summary, std::vector<std::string>{"Imported 1 wyvel.toml."});

    EXPECT_EQ(print_database_import_steps("mysql", "shop", "8.0", api::DumpCommand{"mysqldump shop > shop.sql", std::nullopt}),
              "Run this while the other tool's MySQL is running. It writes the dump into the folder you run it in:\n"
              "  mysqldump shop > shop.sql\n"
              "Then quit the other tool's database and run: wyvel import database --kind mysql --database shop --version 8.0 "
              "shop.sql\n");
    EXPECT_TRUE(print_database_import_steps("postgres", "shop", std::nullopt,
                                            api::DumpCommand{"pg_dump DATABASE_NAME", "Put the name in."})
                    .ends_with("Put the name in.\nThen quit the other tool's database and run: wyvel import database "
                               "--kind postgres --database DATABASE_NAME DATABASE_NAME.dump\n"));
}

TEST(ImportVersions, ARequestedVersionNamesACatalogueOne) {
    const std::vector<std::string> versions{"8.4.9", "9.7.2", "8.0.46"};
    struct Case {
        std::optional<std::string> asked;
        std::optional<std::string> picked;
    };
    const Case cases[] = {{std::nullopt, "8.4.9"}, {" ", "8.4.9"}, {"8.0", "8.0.46"}, {"8", "8.4.9"},
                          {"9.7.2", "9.7.2"},       {"8.0.4", std::nullopt}, {"7", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(pick_catalogue_version(versions, c.asked), c.picked) << c.asked.value_or("-");
}

class ImportCommand : public ::testing::Test {
protected:
    CommandResult run(std::vector<std::string> words, CapturedConsole& console) {
        words.insert(words.begin(), "import");
        return run_handler(run_import_command, parsed(words), daemon, console, "/home/me");
    }
    void plan(const std::string& items) {
        daemon.answer("POST /v1/import/plan", R"({"source":"valet","root":"/r","items":)" + items + R"(,"already":[],"unread":[],"notes":[]})");
    }
    bool applied() const {
        const auto targets = daemon.targets();
        return std::ranges::find(targets, "POST /v1/import/apply") != targets.end();
    }
    StandInDaemon daemon;
};

const char* two_items = R"([{"id":"site:a","kind":"link","title":"a","notes":[],"checked":true,"digest":"da"},
                           {"id":"site:b","kind":"link","title":"b","notes":[],"checked":true,"digest":"db"},
                           {"id":"toml:a","kind":"projectFile","title":"wyvel.toml","notes":[],"checked":false,"digest":"dt"}])";

TEST_F(ImportCommand, WhichToolIsImported) {
    daemon.answer("GET /v1/import/found", "[]");
    CapturedConsole console;
    EXPECT_EQ(failure(run({}, console)), "Quenlo found no other tool's settings. Park a folder instead: wyvel park ~/Sites");
    daemon.answer("GET /v1/import/found", R"([{"source":"herd","root":"/h"},{"source":"valet","root":"/v"},{"source":"flock","root":"/f"}])");
    EXPECT_EQ(failure(run({}, console)), "Found settings from Herd, Valet and Flock. Name one: wyvel import herd");
    EXPECT_EQ(daemon.targets(), std::vector<std::string>(2, "GET /v1/import/found")) << "no plan is asked for";

    daemon.answer("GET /v1/import/found", R"([{"source":"valet","root":"/v"}])");
    plan(two_items);
    CapturedConsole dry;
    ASSERT_EQ(run({"--dry-run"}, dry), 0);
    EXPECT_TRUE(dry.out.ends_with("Nothing changed. Run without --dry-run to import.\n")) << dry.out;
    EXPECT_EQ(Json::parse(daemon.sent().back().body), Json::parse(R"({"source":"valet"})"));
    EXPECT_FALSE(applied());
}

TEST_F(ImportCommand, SkipsAndProjectFilesShapeWhatIsChosen) {
    plan(two_items);
    CapturedConsole unknown;
    EXPECT_EQ(failure(run({"valet", "--skip", "nosuch"}, unknown)),
              "Nothing to import has the id nosuch. Run `wyvel import valet --dry-run` to see the ids.");
    EXPECT_EQ(unknown.out, "");

    daemon.answer("POST /v1/import/apply", R"({"folders":0,"sites":1,"settings":0,"projectFiles":1,"installingPhp":[],"failed":[]})");
    CapturedConsole yes;
    ASSERT_EQ(run({"valet", "--skip", "site:a", "--project-files", "--yes"}, yes), 0);
    EXPECT_NE(yes.out.find("[ ] site:a\n[x] site:b\n[x] toml:a  wyvel.toml\n"), std::string::npos) << yes.out;
    EXPECT_TRUE(yes.out.ends_with("Imported 1 site and 1 wyvel.toml.\n")) << yes.out;
    EXPECT_EQ(Json::parse(daemon.sent().back().body),
              Json::parse(R"({"source":"valet","chosen":[{"id":"site:b","digest":"db"},{"id":"toml:a","digest":"dt"}]})"));
}

TEST_F(ImportCommand, ConfirmsAtATerminalAndReportsFailures) {
    plan(two_items);
    CapturedConsole no_terminal;
    EXPECT_EQ(failure(run({"valet"}, no_terminal)),
              "Importing changes Quenlo's sites. Run `wyvel import valet` at a terminal to confirm, or add --yes.");
    CapturedConsole declined;
    declined.interactive = true;
    declined.typed = {"no"};
    ASSERT_EQ(run({"valet"}, declined), 0);
    EXPECT_EQ(declined.err, "Import the 2 items marked [x]? [y/N] ");
    EXPECT_TRUE(declined.out.ends_with("Didn't import. Nothing changed.\n"));
    EXPECT_FALSE(applied());

    daemon.answer("POST /v1/import/apply", R"({"folders":0,"sites":1,"settings":0,"projectFiles":0,"installingPhp":[],"failed":[{"id":"site:b","title":"b","error":"The folder is gone."}]})");
    CapturedConsole agreed;
    agreed.interactive = true;
    agreed.typed = {" YES "};
    EXPECT_EQ(failure(run({"valet", "--skip", "site:a"}, agreed)),
              "1 item wasn't imported. Run `wyvel import valet --dry-run` to see where it stands.");
    EXPECT_EQ(agreed.err, "Import the item marked [x]? [y/N] Couldn't import b: The folder is gone.\n");
    EXPECT_TRUE(agreed.out.ends_with("Imported 1 site.\n"));

    plan(R"([{"id":"site:a","kind":"link","title":"a","notes":[],"checked":false,"digest":"da"}])");
    CapturedConsole nothing;
    ASSERT_EQ(run({"valet"}, nothing), 0);
    EXPECT_TRUE(nothing.out.ends_with("[ ] site:a\n\nNothing to import. Nothing changed.\n")) << nothing.out;
}

// An answer that isn't the daemon's record is an error, never an empty plan that imports nothing.
TEST_F(ImportCommand, AnswersThatAreNotTheRecordsAreRefused) {
    struct Case {
        const char* target;
        const char* answer;
        std::vector<std::string> words;
        const char* refusal;
    };
    // The reader's failure quotes the answer and names the record it expected.
    const Case cases[] = {
        {"GET /v1/import/found", R"([{"source":"lando","root":"/l"}])", {}, "expected a sequence"},
        {"GET /v1/import/found", R"([{"source":"herd"}])", {}, "expected a sequence"},
        {"GET /v1/import/found", "{}", {}, "expected a sequence"},
        {"POST /v1/import/plan", "{}", {"valet"}, "expected struct ImportPlan"},
        {"POST /v1/import/plan", R"({"source":"valet","already":[],"unread":[],"notes":[]})", {"valet"},
         "expected struct ImportPlan"},
        {"POST /v1/import/plan", "[]", {"valet", "--dry-run"}, "expected struct ImportPlan"},
        {"POST /v1/import/plan",
         R"({"source":"valet","items":[{"id":"site:a","kind":"link","title":"a","notes":[],"checked":true}],)"
         R"("already":[],"unread":[],"notes":[]})",
         {"valet", "--yes"}, "expected struct ImportPlan"},
        {"POST /v1/import/apply", "{}", {"valet", "--yes"}, "expected struct ImportReport"},
        {"POST /v1/import/dump-command", "{}", {"database", "--kind", "mysql", "--database", "shop"},
         "expected struct DumpCommand"},
    };
    for (const auto& c : cases) {
        plan(two_items);
        daemon.answer(c.target, c.answer);
        CapturedConsole console;
        const auto refused = failure(run(c.words, console));
        EXPECT_NE(refused.find(c.refusal), std::string::npos) << c.target << " " << c.answer << ": " << refused;
        EXPECT_EQ(console.out.find("mport"), std::string::npos) << "no summary: " << console.out;
    }
}

TEST_F(ImportCommand, DatabaseStepsAndRestores) {
    daemon.answer("POST /v1/import/dump-command", R"({"command":"mysqldump -P 3307 shop"})");
    CapturedConsole steps;
    ASSERT_EQ(run({"database", "--kind", "mysql", "--database", "shop", "--port", "3307"}, steps), 0);
    EXPECT_EQ(Json::parse(daemon.sent().back().body), Json::parse(R"({"kind":"mysql","port":3307,"database":"shop"})"));
    ASSERT_EQ(run({"database", "--kind", "mysql", "--database", "shop"}, steps), 0);
    EXPECT_EQ(Json::parse(daemon.sent().back().body), Json::parse(R"({"kind":"mysql","port":null,"database":"shop"})"));
    // An answer without its command is an error, not an empty line to run; the error quotes it.
    for (const std::string answer : {"{}", R"({"note":"n"})", "[]", "5"}) {
        daemon.answer("POST /v1/import/dump-command", answer);
        CapturedConsole refused;
        EXPECT_EQ(failure(run({"database", "--kind", "mysql", "--database", "shop"}, refused)),
                  "couldn't talk to Quenlo: invalid type: string " + Json(answer).dump() + ", expected struct DumpCommand")
            << answer;
        EXPECT_EQ(refused.out, "") << answer;
    }
    daemon.answer("POST /v1/import/dump-command", R"(["mysqldump shop"])");
    CapturedConsole array;
    ASSERT_EQ(run({"database", "--kind", "mysql", "--database", "shop"}, array), 0);
    EXPECT_TRUE(array.out.starts_with("Run this while the other tool's MySQL is running. It writes the dump into the "
                                      "folder you run it in:\n  mysqldump shop\n")) << array.out;

    daemon.answer("GET /v1/services", kinds_answer());
    const auto* postgres = services::catalogue_entry("postgres");
    ASSERT_NE(postgres, nullptr);
    const std::string newest(postgres->versions.front().version);
    const std::string line = newest.substr(0, newest.find('.'));
    daemon.answer("POST /v1/import/database", R"({"service":"postgres"})");
    CapturedConsole restored;
    ASSERT_EQ(run({"database", "--kind", "postgres", "--database", "shop", "--version", line, "dumps/shop.dump"}, restored), 0);
    EXPECT_EQ(restored.out, "Restoring shop into postgres. Follow it with: wyvel backup list\n");
    EXPECT_EQ(Json::parse(daemon.sent().back().body),
              (Json{{"kind", "postgres"}, {"version", newest}, {"database", "shop"}, {"file", "/home/me/dumps/shop.dump"}}));
    CapturedConsole refused;
    EXPECT_EQ(failure(run({"database", "--kind", "postgres", "--database", "shop", "--version", "7", "x.dump"}, refused)),
              "Quenlo has no PostgreSQL 7. Leave out --version to use " + newest + ".");
}

} // namespace
} // namespace wyvel::cli
