#include "core/project/file/project_file.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/codec/toml_source.hpp"
#include "core/project/file/project_file_toml.hpp"
#include "core/project/file/project_file_write.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>

namespace wyvel::project {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

namespace fs = std::filesystem;

// The settings and problems one committed file's text gives.
struct Converted {
    ProjectSettings settings;
    std::vector<ProjectProblem> problems;
};

Converted convert(std::string_view text, FileName file = FileName::committed) {
    auto table = codec::parse_toml(text);
    EXPECT_TRUE(table) << text;
    Converted out;
    ProblemContext context{"test", file, &out.problems};
    if (table) out.settings = project_file_problems(*table, context);
    return out;
}

std::vector<std::string> texts(const std::vector<ProjectProblem>& problems) {
    std::vector<std::string> out;
    for (const auto& problem : problems) out.push_back(problem.key + " | " + problem.text);
    return out;
}

TEST(ProjectFileFormat, ValidFileSetsEverythingWithoutProblems) {
    auto got = convert(R"(
php = "8.4"
node = "v20.11.1"
docroot = "./web/"
aliases = ["Shop-Admin.test", "api", "api"]
secure = true
[services]
mysql = "8.0"
postgres = { version = "16", extensions = ["postgis", "postgis", "vector"] }
[processes.queue]
name = "  Queue worker "
command = "  php artisan queue:work  "
keep_running = true
[env]
APP_ENV = "local"
WORKERS = 8080
DEBUG = false
)");
    EXPECT_TRUE(got.problems.empty()) << ::testing::PrintToString(texts(got.problems));
    ProjectSettings want;
    want.php = "8.4";
    want.node = "20";
    want.docroot = "web";
    want.aliases = {"shop-admin", "api"};
    want.secure = true;
    want.services["mysql"] = {"8.0", {}};
    want.services["postgres"] = {"16", {"postgis", "vector"}};
    want.processes["queue"] = {"Queue worker", "php artisan queue:work", true, false, false};
    want.env = {{"APP_ENV", "local"}, {"DEBUG", "false"}, {"WORKERS", "8080"}};
    EXPECT_EQ(got.settings, want);
}

// One key's value per row and the problems it adds, in the words users see.
struct ProblemCase {
    const char* toml;
    std::vector<std::string> problems;
};

TEST(ProjectFileFormat, DroppedValuesGiveTheirSentences) {
    const ProblemCase cases[] = {
        {R"(php = "8.6")",
         {"php | wyvel.toml's php is 8.6, which Quenlo doesn't offer. Use one of 8.5, 8.4, 8.3, 8.2, 8.1, 8.0."}},
        {R"(php = " 8.4")",
         {"php | wyvel.toml's php is  8.4, which Quenlo doesn't offer. Use one of 8.5, 8.4, 8.3, 8.2, 8.1, 8.0."}},
        {R"(php = 8.4)", {R"(php | wyvel.toml's php should be a PHP version in quotes, like "8.4", so Quenlo ignored it.)"}},
        {R"(node = "lts")",
         {R"(node | wyvel.toml's node is lts, which isn't a Node version. Use a major version, like "22".)"}},
        {R"(docroot = "../x")", {"docroot | wyvel.toml's docroot is ../x. Use a folder inside the project, like public."}},
        {R"(docroot = "   ")", {}},
        {R"(aliases = ["shop", 7, "shop"])",
         {R"(aliases | wyvel.toml's aliases should be a list of names, like ["shop-admin"], so Quenlo ignored it.)"}},
        {R"(aliases = "shop")",
         {R"(aliases | wyvel.toml's aliases should be a list of names, like ["shop-admin"], so Quenlo ignored it.)"}},
        {R"(aliases = ["---"])",
         {"aliases | wyvel.toml has an alias Quenlo ignored: --- can't be an address. Use letters, numbers and dashes."}},
        {R"(secure = "yes")", {"secure | wyvel.toml's secure should be true or false, so Quenlo ignored it."}},
        {R"(Php = "8.4")", {"Php | wyvel.toml has Php, which Quenlo doesn't know, so it was ignored."}},
        {"services = 5", {"services | wyvel.toml's services should be a table, like [services], so Quenlo ignored it."}},
        {"[services]\nMySQL = \"8.0\"",
         {"services.MySQL | wyvel.toml has a service called MySQL, which Quenlo ignored. Use its id in Quenlo, like "
          "mysql or postgres."}},
        {"[services.postgres]\nversion = 17\nport = 1",
         {"services.postgres.port | wyvel.toml has services.postgres.port, which Quenlo doesn't know, so it was "
          "ignored.",
          R"(services.postgres.version | wyvel.toml's services.postgres.version should be a version in quotes, like "17", so Quenlo ignored it.)"}},
        {"[services.postgres]\nversion = \"17\"\nextensions = \"postgis\"\nport = 1",
         {R"(services.postgres.extensions | wyvel.toml's services.postgres.extensions should be a list of names, like ["postgis"], so Quenlo ignored it.)",
          "services.postgres.port | wyvel.toml has services.postgres.port, which Quenlo doesn't know, so it was "
          "ignored."}},
        {"[services.postgres]\nextensions = [\"PostGIS\"]",
         {R"(services.postgres.extensions | wyvel.toml's services.postgres has an extension Quenlo ignored. Use its name, like "postgis".)"}},
        {"[services]\nredis = \"7.x\"",
         {R"(services.redis | wyvel.toml's services.redis asks for version 7.x. Use a version number, like "8.4".)"}},
        {"[services]\nredis = true",
         {R"(services.redis | wyvel.toml's services.redis should be a version in quotes, like "8.4", or a table with version and extensions, so Quenlo ignored it.)"}},
        {"[processes.Queue]\ncommand = \"x\"",
         {"processes.Queue | wyvel.toml has a process called Queue, which Quenlo ignored. Use lowercase letters, "
          "digits and dashes, up to 40, starting with a letter or digit."}},
        {"[processes.queue]\nname = \"Queue\"",
         {"processes.queue | wyvel.toml's process queue has no command, so Quenlo ignored it."}},
        {"processes = { queue = \"php artisan queue:work\" }",
         {"processes.queue | wyvel.toml's processes.queue should be a table with a command, so Quenlo ignored it."}},
        {"[processes.queue]\ncommand = 5\nname = 7",
         {"processes.queue.command | wyvel.toml's processes.queue.command should be text on one line, so Quenlo "
          "ignored it."}},
        {"[processes.queue]\ncommand = \"a\"\nkeep_running = true\nonce = true",
         {"processes.queue | wyvel.toml's process queue both keeps running and runs once, so Quenlo ignored it. "
          "Choose one."}},
        {"[processes.queue]\ncommand = \"a\\nb\"",
         {"processes.queue | wyvel.toml's process queue has a command on more than one line, so Quenlo ignored it. "
          "Put it on one line."}},
        {"[processes.queue]\ncommand = \"a\\u001bb\"",
         {"processes.queue | wyvel.toml's process queue has a control character in its command, so Quenlo ignored "
          "it."}},
        {"[processes.queue]\ncommand = \"a\"\nonce = 1\nname = \"a\\tb\"\nextra = 1",
         {"processes.queue.extra | wyvel.toml has processes.queue.extra, which Quenlo doesn't know, so it was "
          "ignored.",
          "processes.queue.name | wyvel.toml's processes.queue.name should be text on one line, up to 80 "
          "characters, so Quenlo ignored it.",
          "processes.queue.once | wyvel.toml's processes.queue.once should be true or false, so Quenlo ignored it."}},
        {"[env]\nRATE = 1.5", {"env.RATE | wyvel.toml's env.RATE should be text, a whole number, or true or false, so "
                               "Quenlo ignored it."}},
        {"[env]\nld_preload = \"/x.so\"",
         {"env.ld_preload | wyvel.toml sets ld_preload, so Quenlo ignored it. ld_preload loads code into programs "
          "that aren't the project's."}},
        {"[env]\nBASH_ENV = \"/x\"",
         {"env.BASH_ENV | wyvel.toml sets BASH_ENV, so Quenlo ignored it. BASH_ENV changes what a shell runs."}},
        {"[env]\nCOLOR = \"a\\u001bb\"",
         {"env.COLOR | wyvel.toml's COLOR has a control character (U+001B), so Quenlo ignored it. Remove it from "
          "the value."}},
        {"[env]\nDB_PASSWORD = \"hunter2\"",
         {"env.DB_PASSWORD | wyvel.toml sets DB_PASSWORD, which looks like a secret, so Quenlo ignored it. Keep "
          "secrets in .env."}},
        {"env = []", {"env | wyvel.toml's env should be a table, like [env], so Quenlo ignored it."}},
    };
    for (const auto& row : cases) {
        auto got = convert(row.toml);
        EXPECT_EQ(texts(got.problems), row.problems) << row.toml;
    }
}

TEST(ProjectFileFormat, KeptValuesBesideDroppedOnes) {
    // Aliases: a repeat is skipped silently, the number gives one problem.
    auto aliases = convert(R"(aliases = ["a", 7, "a", "b"])");
    EXPECT_EQ(aliases.settings.aliases, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(aliases.problems.size(), 1u);

    // A single text for extensions loses the extensions, not the service.
    auto service = convert("[services.postgres]\nversion = \"17\"\nextensions = \"postgis\"");
    EXPECT_EQ(service.settings.services.at("postgres"), (ServiceAsk{"17", {}}));

    // A bad name or flag keeps the process without them.
    auto process = convert("[processes.queue]\ncommand = \"run\"\nname = \"\"\nonce = \"yes\"");
    EXPECT_EQ(process.settings.processes.at("queue"), (ProcessDefinition{std::nullopt, "run", false, false, false}));

    // A random-looking value is kept with a warning.
    auto random = convert("[env]\nSEED = \"q8Z3vR7tL1mN5pK2xW9yB4cD6fG0hJsA\"");
    EXPECT_EQ(random.settings.env.at("SEED"), "q8Z3vR7tL1mN5pK2xW9yB4cD6fG0hJsA");
    EXPECT_EQ(texts(random.problems),
              std::vector<std::string>{"env.SEED | wyvel.toml's SEED looks random. If it's a secret, move it to .env."});

    // Problems name the local file when it is the one read.
    auto local = convert("x = 1", FileName::local);
    EXPECT_EQ(local.problems.at(0).file, FileName::local);
    EXPECT_EQ(local.problems.at(0).text, "wyvel.local.toml has x, which Quenlo doesn't know, so it was ignored.");
}

TEST(ProjectFileFormat, ProblemsFollowTheKeysByteOrder) {
    auto got = convert("zeta = 1\nsecure = 1\nPhp = 1\naliases = 1\n");
    std::vector<std::string> keys;
    for (const auto& problem : got.problems) keys.push_back(problem.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Php", "aliases", "secure", "zeta"}));
}

TEST(ProjectFileFormat, JsonAndTomlForms) {
    ProjectSettings settings;
    settings.php = "8.4";
    settings.aliases = {"admin"};
    settings.services["mysql"] = {"8.0", {}};
    settings.services["postgres"] = {std::nullopt, {"postgis"}};
    settings.processes["queue"] = {std::nullopt, "php artisan queue:work", false, true, false};
    settings.env["A"] = "1";
    EXPECT_EQ(project_settings_json(settings),
              R"({"php":"8.4","aliases":["admin"],"services":{"mysql":"8.0","postgres":{"extensions":["postgis"]}},)"
              R"("processes":{"queue":{"command":"php artisan queue:work","once":true}},"env":{"A":"1"}})");
    EXPECT_EQ(project_settings_json({}), "{}");

    // What is written reads back as the same settings.
    const std::string written = project_settings_toml(settings).value();
    EXPECT_TRUE(written.starts_with("# Quenlo project file: https://")) << written;
    EXPECT_TRUE(written.ends_with("\n\n" + project_file_text(settings).value())) << written;
    auto again = convert(written);
    EXPECT_TRUE(again.problems.empty()) << written;
    EXPECT_EQ(again.settings, settings) << written;
}

TEST(ProjectFileFormat, TheTextHoldsOnlyWhatIsSetInTheFixedOrder) {
    ProjectSettings only_secure;
    only_secure.secure = false;
    EXPECT_EQ(project_file_text(only_secure).value(), "secure = false\n");
    ProjectSettings empty_lists;
    empty_lists.php = "8.3";
    EXPECT_EQ(project_file_text(empty_lists).value(), "php = \"8.3\"\n");

    ProjectSettings full;
    full.env["B"] = "2";
    full.env["A"] = "1";
    full.processes["web"] = {std::nullopt, "php -S 127.0.0.1:$PORT", false, false, false};
    full.services["redis"] = {"7", {}};
    full.secure = true;
    full.aliases = {"admin", "api"};
    full.docroot = "public";
    full.node = "22";
    full.php = "8.4";
    const std::string text = project_file_text(full).value();
    EXPECT_EQ(text, project_file_text(full).value());
    std::vector<std::size_t> at;
    for (const char* key : {"php = ", "node = ", "docroot = ", "aliases = ", "secure = true", "[services]", "[processes",
                            "[env]", "A = ", "B = "})
        at.push_back(text.find(key));
    EXPECT_TRUE(std::ranges::is_sorted(at) && at.back() != std::string::npos) << text;
}

TEST(ProjectFileFormat, EnvNamesAProjectMayNotSet) {
    EXPECT_EQ(check_project_env_name("APP_ENV"), std::nullopt);
    EXPECT_EQ(check_project_env_name("dyld_insert_libraries"),
              "dyld_insert_libraries loads code into programs that aren't the project's.");
    EXPECT_EQ(check_project_env_name("Prompt_Command"), "Prompt_Command changes what a shell runs.");
    EXPECT_TRUE(check_project_env_name("1X"));  // the general name rule comes first
    EXPECT_EQ(check_project_env_name("DYLD"), std::nullopt);
}

class ProjectFileRead : public TempFolderTest {
protected:
    ProjectFile read_files() { return read_project_files(dir, "test"); }
};

TEST_F(ProjectFileRead, NoFilesGiveAnEmptyProject) {
    EXPECT_EQ(read_files(), ProjectFile{});
}

TEST_F(ProjectFileRead, LocalFileLaysOverCommitted) {
    write_file(dir / "wyvel.toml", R"(
php = "8.3"
node = "20"
aliases = ["a", "b"]
[services.postgres]
version = "16"
extensions = ["postgis"]
[env]
A = "committed"
B = "committed"
)");
    write_file(dir / "wyvel.local.toml", R"(
php = "8.3"
aliases = ["b", "c"]
[services]
postgres = "17"
[env]
B = "local"
)");
    auto got = read_files();
    EXPECT_TRUE(got.has_committed);
    EXPECT_TRUE(got.has_local);
    EXPECT_EQ(got.failure, std::nullopt);
    EXPECT_EQ(got.settings.php, "8.3");
    EXPECT_EQ(got.settings.node, "20");
    EXPECT_EQ(got.settings.aliases, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(got.settings.services.at("postgres"), (ServiceAsk{"17", {}}));
    EXPECT_EQ(got.settings.env, (std::map<std::string, std::string>{{"A", "committed"}, {"B", "local"}}));
    EXPECT_EQ(got.local_keys, (std::set<std::string>{"aliases.c", "env.B", "php", "services.postgres"}));
}

TEST_F(ProjectFileRead, OnlyALocalFile) {
    write_file(dir / "wyvel.local.toml", "node = \"22\"\nsecure = false\n[processes.web]\ncommand = \"npm run dev\"\n");
    auto got = read_files();
    EXPECT_FALSE(got.has_committed);
    EXPECT_TRUE(got.has_local);
    EXPECT_EQ(got.settings.node, "22");
    EXPECT_EQ(got.settings.secure, false);
    EXPECT_EQ(got.local_keys, (std::set<std::string>{"node", "processes.web", "secure"}));
}

TEST_F(ProjectFileRead, ProblemsOfBothFilesInOrder) {
    // An unknown key, a bad value and a duplicate table: the first two are dropped with their
    // sentences, the duplicate makes the text unreadable as TOML.
    write_file(dir / "wyvel.toml", "colour = \"blue\"\nphp = 8.4\n");
    write_file(dir / "wyvel.local.toml", "[env]\nA = \"1\"\n\n[env]\nB = \"2\"\n");
    auto got = read_files();
    ASSERT_EQ(got.problems.size(), 3u);
    EXPECT_EQ(got.problems[0], (ProjectProblem{"colour",
                                               "wyvel.toml has colour, which Quenlo doesn't know, so it was ignored.",
                                               FileName::committed}));
    EXPECT_EQ(got.problems[1].key, "php");
    EXPECT_EQ(got.problems[2].key, "");
    EXPECT_EQ(got.problems[2].file, FileName::local);
    EXPECT_TRUE(got.problems[2].text.starts_with("wyvel.local.toml couldn't be read: ")) << got.problems[2].text;
    EXPECT_TRUE(got.problems[2].text.ends_with(" on line 4. Quenlo uses this site's own settings until it's fixed."))
        << got.problems[2].text;
    ASSERT_TRUE(got.failure);
    EXPECT_TRUE(got.failure->in_text);
    EXPECT_EQ(got.settings, ProjectSettings{});
    EXPECT_TRUE(got.local_keys.empty());
}

TEST_F(ProjectFileRead, SyntaxErrorNamesItsLine) {
    write_file(dir / "wyvel.toml", "php = \"8.4\"\n\nnode = \n");
    auto got = read_files();
    ASSERT_TRUE(got.failure);
    EXPECT_TRUE(got.failure->in_text);
    EXPECT_NE(got.failure->text.find(" on line 3. Quenlo uses this site's own settings until it's fixed."),
              std::string::npos)
        << got.failure->text;

    // A duplicate table makes the whole file unreadable, so the file's other faults never show.
    write_file(dir / "wyvel.toml", "colour = 1\nphp = 8.4\n[env]\nA = \"1\"\n[env]\nB = \"2\"\n");
    got = read_files();
    ASSERT_EQ(got.problems.size(), 1u);
    EXPECT_EQ(got.problems[0].key, "");
    EXPECT_TRUE(got.problems[0].text.starts_with("wyvel.toml couldn't be read: ")) << got.problems[0].text;
    EXPECT_TRUE(got.problems[0].text.ends_with(" on line 5. Quenlo uses this site's own settings until it's fixed."))
        << got.problems[0].text;
}

TEST_F(ProjectFileRead, LinkedLocalFileVoidsBothFiles) {
    write_file(dir / "wyvel.toml", "php = \"8.4\"\nbogus = 1\n");
    write_file(dir / "elsewhere.toml", "php = \"8.3\"\n");
    ASSERT_EQ(::symlink("elsewhere.toml", (dir / "wyvel.local.toml").c_str()), 0);
    auto got = read_files();
    EXPECT_EQ(got.settings, ProjectSettings{});
    EXPECT_TRUE(got.has_committed);
    EXPECT_TRUE(got.has_local);
    ASSERT_EQ(got.problems.size(), 2u);
    EXPECT_EQ(got.problems[0].key, "bogus");
    EXPECT_EQ(got.problems[1],
              (ProjectProblem{"",
                              "wyvel.local.toml is a link to another file, so Quenlo didn't read it. Make it a "
                              "regular file.",
                              FileName::local}));
    EXPECT_EQ(got.failure, (ReadFailure{false, got.problems[1].text}));
}

TEST_F(ProjectFileRead, RefusedFiles) {
    const std::string link = "wyvel.toml is a link to another file, so Quenlo didn't read it. Make it a regular file.";
    const std::string not_file = "wyvel.toml isn't a file, so Quenlo didn't read it.";
    const std::string large = "wyvel.toml is larger than 64 KB, so Quenlo didn't read it.";
    const std::string not_utf8 = "wyvel.toml isn't UTF-8 text, so Quenlo didn't read it.";

    auto refusal = [&] { return read_project_file_text(dir / "wyvel.toml", FileName::committed); };
    auto failure_text = [&] {
        auto outcome = refusal();
        auto* failure = std::get_if<ReadFailure>(&outcome);
        return failure ? failure->text : std::string("(not refused)");
    };

    EXPECT_TRUE(std::holds_alternative<FileAbsent>(refusal()));

    ASSERT_EQ(::symlink("/etc/hostname", (dir / "wyvel.toml").c_str()), 0);
    EXPECT_EQ(failure_text(), link);
    fs::remove(dir / "wyvel.toml");

    // A dangling link is still a link, not an absent file.
    ASSERT_EQ(::symlink("missing", (dir / "wyvel.toml").c_str()), 0);
    EXPECT_EQ(failure_text(), link);
    fs::remove(dir / "wyvel.toml");

    fs::create_directory(dir / "wyvel.toml");
    EXPECT_EQ(failure_text(), not_file);
    fs::remove(dir / "wyvel.toml");

    ASSERT_EQ(::mkfifo((dir / "wyvel.toml").c_str(), 0600), 0);
    EXPECT_EQ(failure_text(), not_file);
    fs::remove(dir / "wyvel.toml");

    // Exactly the limit is read; one byte more is not.
    std::string exact = "# " + std::string(project_file_limit - 3, 'x') + "\n";
    ASSERT_EQ(exact.size(), project_file_limit);
    write_file(dir / "wyvel.toml", exact);
    EXPECT_TRUE(std::holds_alternative<toml::table>(refusal()));
    write_file(dir / "wyvel.toml", exact + "\n");
    EXPECT_EQ(failure_text(), large);

    write_file(dir / "wyvel.toml", std::string("\xff\xfep\0h\0p\0 \0=\0 \0\"\0008\0.\0004\0\"\0", 24));
    EXPECT_EQ(failure_text(), not_utf8);
    write_file(dir / "wyvel.toml", "php = \"8.4\xc0\xaf\"\n");
    EXPECT_EQ(failure_text(), not_utf8);

    auto outcome = refusal();
    ASSERT_TRUE(std::holds_alternative<ReadFailure>(outcome));
    EXPECT_FALSE(std::get<ReadFailure>(outcome).in_text);
}

TEST_F(ProjectFileRead, HiddenCharacterInAKey) {
    write_file(dir / "wyvel.toml", "[env]\n\"APP\xe2\x80\x8bKEY\" = \"x\"\n");
    auto outcome = read_project_file_text(dir / "wyvel.toml", FileName::committed);
    ASSERT_TRUE(std::holds_alternative<ReadFailure>(outcome));
    const auto& failure = std::get<ReadFailure>(outcome);
    EXPECT_TRUE(failure.in_text);
    EXPECT_EQ(failure.text,
              "wyvel.toml has a hidden character (U+200B) in env.APP\\u{200B}KEY, so what Quenlo shows could differ "
              "from what it runs. Remove it; Quenlo uses this site's own settings until then.");

    // Values count too, inside arrays.
    write_file(dir / "wyvel.toml", "aliases = [\"a\", \"b\xe2\x80\x8e\"]\n");
    outcome = read_project_file_text(dir / "wyvel.toml", FileName::committed);
    ASSERT_TRUE(std::holds_alternative<ReadFailure>(outcome));
    EXPECT_NE(std::get<ReadFailure>(outcome).text.find("(U+200E) in aliases,"), std::string::npos);
}

TEST_F(ProjectFileRead, UnreadableFileIsNotUsed) {
    if (::geteuid() == 0) GTEST_SKIP() << "needs an unprivileged user: root reads any file";
    write_file(dir / "wyvel.toml", "php = \"8.4\"\n");
    fs::permissions(dir / "wyvel.toml", fs::perms::none);
    auto got = read_files();
    ASSERT_TRUE(got.failure);
    EXPECT_EQ(got.failure->text,
              "wyvel.toml couldn't be read: Permission denied. Quenlo uses this site's own settings until it's fixed.");
}

} // namespace
} // namespace wyvel::project
