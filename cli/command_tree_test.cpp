#include "cli/command_tree.hpp"

#include "cli/args/parse.hpp"
#include "cli/args/values.hpp"
#include "cli/entry.hpp"
#include "cli/testing/captured_run.hpp"
#include "cli/text/value_sets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

namespace wyvel::cli {
namespace {

// One line per record: "name field=value ...", none as "-", lists in brackets, then the
// nested record after " > ".
std::string describe(const Record& record) {
    std::string out = record.name;
    for (const auto& field : record.fields) {
        out += " " + field.id + "=";
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::monostate>) out += "-";
                else if constexpr (std::is_same_v<T, bool>) out += value ? "true" : "false";
                else if constexpr (std::is_same_v<T, std::string>) out += value;
                else if constexpr (std::is_same_v<T, std::uint64_t>) out += std::to_string(value);
                else out += "[" + fmt::format("{}", fmt::join(value, ",")) + "]";
            },
            field.value);
    }
    if (const Record* sub = record.sub()) out += " > " + describe(*sub);
    return out;
}

struct ParsedCase {
    std::vector<std::string> argv;
    std::string record;
};

TEST(CliCommandTree, CommandLinesBecomeRecords) {
    const ParsedCase cases[] = {
        {{"sites"}, "sites json=false"},
        {{"status"}, "status"},
        {{"park", "projects"}, "park path=projects"},
        {{"rename", "--site", "old", "shop"}, "rename name=shop site=old"},
        {{"alias"}, "alias action=- name=- site=-"},
        {{"alias", "add", "legacy"}, "alias action=add name=legacy site=-"},
        {{"secure", "shop", "shop"}, "secure sites=[shop,shop]"},
        {{"secure"}, "secure sites=[]"},
        {{"run", "shop", "npm run dev -- --port $PORT"}, "run site=shop command=npm run dev -- --port $PORT"},
        {{"requests", "-f", "shop"}, "requests site=shop follow=true"},
        {{"npm", "run", "dev", "--", "--port", "3000"}, "npm args=[run,dev,--,--port,3000]"},
        {{"php", "-v"}, "php args=[-v]"},
        {{"npm", "--help"}, "npm args=[--help]"},
        {{"node", "--version"}, "node args=[--version]"},
        {{"npx", "--", "vite", "build"}, "npx args=[vite,build]"},
        {{"composer", "require", "laravel/octane", "--dev"}, "composer args=[require,laravel/octane,--dev]"},
        {{"node"}, "node args=[]"},
        {{"project"}, "project site=- json=false"},
        {{"project", "--site", "shop", "apply"}, "project site=shop json=false > apply yes=false"},
        {{"project", "apply", "--site", "shop", "--yes"}, "project site=shop json=false > apply yes=true"},
        {{"project", "--json", "trust"}, "project site=- json=true > trust"},
        {{"env", "set", "APP_ENV", "staging", "--site", "s"}, "env > set key=APP_ENV value=staging site=s"},
        {{"webhook", "show", "18446744073709551615"}, "webhook > show delivery=18446744073709551615"},
        {{"webhook", "show", "--", "7"}, "webhook > show delivery=7"},
        {{"pair", "give-control", "255"}, "pair > give-control id=255"},
        {{"pair", "let-in", "256"}, "pair > let-in id=256"},
        {{"scratchpad", "run", "--code", "User::count()"},
         "scratchpad > run file=- code=User::count() timeout=60 json=false site=-"},
        {{"scratchpad", "run", "f.php", "--timeout", "+5"}, "scratchpad > run file=f.php code=- timeout=5 json=false site=-"},
        {{"monitor", "tail"}, "monitor > tail site=- q=- format=logfmt lines=50 follow=false"},
        {{"monitor", "tail", "-n5", "-fq", "status>=500", "--format=json"},
         "monitor > tail site=- q=status>=500 format=json lines=5 follow=true"},
        {{"runtime", "update", "PHP", "8.4"}, "runtime > update name=PHP version=8.4"},
        {{"ai", "chat", "--chat", "1", "why?"}, "ai > chat message=why? chat=1 site=-"},
        {{"meetings", "export", "m1", "-o", "notes.md"}, "meetings > export id=m1 output=notes.md"},
        {{"call", "send", "/api", "-H", "A: 1", "--header", "B: 2", "-X", "POST", "--env", "dev"},
         "call > send target=/api method=POST headers=[A: 1,B: 2] data=- environment=dev share=false "
         "no_redirects=false json=false site=-"},
        {{"notes", "list", "--sort", "title"}, "notes > list query=- tag=- sort=title json=false"},
        {{"task", "add", "Fix", "--notes", "- [ ] step", "--tag", "a", "--tag", "b", "--priority", "high"},
         "task > add title=Fix notes=- [ ] step priority=high tags=[a,b] by=- site=-"},
        {{"task", "note", "7", "-not an option"}, "task > note id=7 text=-not an option by=- site=-"},
        {{"task", "claim", "7", "--by", "Claude Code"}, "task > claim id=7 by=Claude Code minutes=5 site=-"},
        {{"task", "status", "7", "done"}, "task > status id=7 status=done by=- site=-"},
        {{"process", "starts", "vite", "on-visit"}, "process > starts id=vite when=on-visit site=-"},
        {{"process", "add", "--once", "migrate"}, "process > add command=migrate name=- once=true on_visit=false site=-"},
        {{"changes", "stage", "--", "-odd"}, "changes > stage paths=[-odd] all=false site=-"},
        {{"changes", "commit", "-m", "Add it", "--trust"}, "changes > commit message=Add it no_verify=false trust=true site=-"},
        {{"workspace", "add", "fix/login"}, "workspace > add branch=fix/login site=- base=- database=shared"},
        {{"workspace", "merge", "-y"}, "workspace > merge workspace=- push=false remove=false hooks=auto yes=true"},
        {{"import"}, "import source=- dry_run=false yes=false skip=[] project_files=false"},
        {{"import", "--skip", "a", "herd"}, "import source=herd dry_run=false yes=false skip=[a] project_files=false"},
        {{"import", "database", "--kind", "mysql", "--database", "shop"},
         "import source=- dry_run=false yes=false skip=[] project_files=false > database kind=mysql database=shop "
         "port=- version=- file=-"},
        {{"db", "mysql"}, "db service=mysql database=-"},
        {{"db", "mysql", "list"}, "db service=mysql database=list"},
        {{"db", "create", "-x"}, "db service=- database=- > create name=-x service=- site=-"},
        {{"db", "drop", "shop", "--service", "mysql"}, "db service=- database=- > drop name=shop service=mysql yes=false"},
        {{"service", "add", "mysql", "9.7", "--port", "3307"}, "service > add kind=mysql version=9.7 port=3307"},
        {{"mail", "wait", "--to", "billing", "--timeout", "0"},
         "mail > wait to=billing subject=- site=- timeout=0 since=10 json=false"},
        {{"mail", "links", "abc", "--first"}, "mail > links id=abc to=- subject=- site=- matching=- first=true json=false"},
        {{"docs", "--markdown"}, "docs markdown=true"},
    };
    for (const auto& c : cases) {
        auto outcome = parse_command_line(c.argv);
        ASSERT_TRUE(outcome.cli.has_value()) << fmt::format("{}", fmt::join(c.argv, " ")) << "\n" << outcome.err;
        EXPECT_EQ(describe(outcome.cli->command), c.record);
    }
}

struct RefusedCase {
    std::vector<std::string> argv;
    std::vector<std::string> err_holds;
};

TEST(CliCommandTree, UsageErrorsExitWithTwo) {
    const RefusedCase cases[] = {
        {{"pair", "give-control", "256"}, {"256 is not in 0..=255"}},
        {{"pair", "let-in", "4294967296"}, {"not in 0..=4294967295"}},
        {{"webhook", "show", "18446744073709551616"}, {"number too large to fit in target type"}},
        {{"webhook", "show", "--", "-1"}, {"invalid digit found in string"}},
        {{"scratchpad", "run", "--timeout", "-1"}, {"--timeout <TIMEOUT>"}},
        {{"scratchpad", "run", "--timeout=-1"}, {"invalid digit found in string"}},
        {{"monitor", "tail", "--lines", "x"}, {"invalid digit found in string", "--lines <LINES>"}},
        {{"monitor", "tail", "--lines", ""}, {"cannot parse integer from empty string"}},
        {{"notes", "edit", "1", "--pin", "--unpin"}, {"--pin", "--unpin", "cannot be used with"}},
        {{"changes", "push", "--trust", "--no-verify"}, {"--no-verify", "--trust", "cannot be used with"}},
        {{"changes", "commit", "-m", "x", "--no-verify", "--trust"}, {"--no-verify", "--trust"}},
        {{"scratchpad", "run", "f", "--code", "x"}, {"--code <CODE>", "[FILE]", "cannot be used with"}},
        {{"ai", "chat", "--chat", "1", "--site", "s"}, {"--site <SITE>", "--chat <CHAT>", "cannot be used with"}},
        {{"process", "add", "--on-visit", "--once", "m"}, {"--on-visit", "--once"}},
        {{"import", "--yes", "--dry-run"}, {"--yes", "--dry-run"}},
        {{"mail", "links", "abc", "--to", "x"}, {"[ID]", "--to <TO>"}},
        {{"monitor", "tail", "--format", "JSON"}, {"invalid value 'JSON'", "[possible values: logfmt, json]"}},
        {{"task", "status", "7", "Done"}, {"[possible values: todo, doing, review, done]"}},
        {{"process", "starts", "x", "Manually"}, {"manually, with-wyvel, on-visit"}},
        {{"alias", "legacy"}, {"[possible values: add, remove]"}},
        {{"Park"}, {"unrecognized subcommand 'Park'"}},
        {{"park", "--version"}, {"unexpected argument '--version'"}},
        {{"rename"}, {"required arguments were not provided", "<NAME>"}},
        {{"task", "claim", "7"}, {"--by <BY>"}},
        {{"changes", "discard", "--all"}, {"unexpected argument '--all'"}},
        {{"changes", "commit"}, {"--message <MESSAGE>"}},
        {{"db"}, {"<SERVICE>"}},
        {{"db", "drop", "x"}, {"--service <SERVICE>"}},
        {{"unlink", "--site", "shop"}, {"unexpected argument '--site'"}},
        {{"run", "shop", "npm", "run", "dev"}, {"unexpected argument 'run'"}},
        {{"start", "--all"}, {"unexpected argument '--all'"}},
        {{"ca", "extra"}, {"unexpected argument 'extra'"}},
        {{"mcp", "--stdio"}, {"unexpected argument '--stdio'"}},
        {{"project", "apply", "--json"}, {"unexpected argument '--json'"}},
        {{"project", "trust", "--yes"}, {"unexpected argument '--yes'"}},
        {{"project", "shop"}, {"unrecognized subcommand 'shop'"}},
        {{"requests", "--follow=yes"}, {"unexpected value 'yes'"}},
        {{"octane", "--site"}, {"a value is required for '--site <SITE>'"}},
        {{"env", "list", "--site", "a", "--site", "b"}, {"cannot be used multiple times"}},
        {{"task", "add", "-x"}, {"unexpected argument '-x'"}},
        {{"env", "set", "K", "bad\xff"}, {"invalid UTF-8"}},
        {{"import", "herd", "database"}, {"unexpected argument 'database'"}},
        {{"env", "frob"}, {"unrecognized subcommand 'frob'"}},
    };
    for (const auto& c : cases) {
        auto outcome = testing::run_captured(c.argv);
        std::string line = fmt::format("{}", fmt::join(c.argv, " "));
        EXPECT_EQ(outcome.code, 2) << line;
        EXPECT_EQ(outcome.out, "") << line;
        EXPECT_TRUE(outcome.err.starts_with("error: ")) << line << "\n" << outcome.err;
        EXPECT_NE(outcome.err.find("Usage: wyvel"), std::string::npos) << line;
        for (const auto& piece : c.err_holds)
            EXPECT_NE(outcome.err.find(piece), std::string::npos) << line << " lacks " << piece << "\n" << outcome.err;
    }
}

TEST(CliCommandTree, BareRootAndBareGroupsPrintHelpOnStandardError) {
    auto bare = testing::run_captured({});
    EXPECT_EQ(bare.code, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_TRUE(bare.err.starts_with("Serve every project on your computer at name.test\n\nUsage: wyvel"));
    const auto root = root_command();
    std::size_t listed = 0;
    for (const auto& cmd : root.subcommands) {
        bool shown = bare.err.find("\n  " + cmd.name + " ") != std::string::npos;
        EXPECT_EQ(shown, !cmd.hidden) << cmd.name;
        listed += shown;
    }
    EXPECT_EQ(listed, 52u);
    EXPECT_NE(bare.err.find("\n  help "), std::string::npos);

    for (const auto& cmd : root.subcommands) {
        if (!cmd.subcommand_required) continue;
        auto group = testing::run_captured({cmd.name});
        EXPECT_EQ(group.code, 2) << cmd.name;
        EXPECT_TRUE(group.err.starts_with(cmd.about + "\n\nUsage: wyvel " + cmd.name)) << group.err;
    }
}

TEST(CliCommandTree, HelpAndVersionGoToStandardOutput) {
    for (auto flag : {"-V", "--version"}) {
        auto version = testing::run_captured({flag});
        EXPECT_EQ(version.code, 0);
        EXPECT_EQ(version.out, "wyvel 0.20.0\n");
    }
    auto help_park = testing::run_captured({"help", "park"});
    EXPECT_EQ(help_park.code, 0);
    EXPECT_TRUE(help_park.out.starts_with("Serve every folder inside PATH")) << help_park.out;
    EXPECT_NE(help_park.out.find("Usage: wyvel park [PATH]"), std::string::npos) << help_park.out;

    auto help_npm = testing::run_captured({"help", "npm"});
    EXPECT_EQ(help_npm.code, 0);
    EXPECT_NE(help_npm.out.find("[ARGS]..."), std::string::npos) << help_npm.out;

    // Short help lists possible values in a line, long help with their texts.
    auto short_help = testing::run_captured({"monitor", "tail", "-h"});
    EXPECT_NE(short_help.out.find("How lines are printed [default: logfmt] [possible values: logfmt, json]"),
              std::string::npos)
        << short_help.out;
    auto long_help = testing::run_captured({"monitor", "tail", "--help"});
    EXPECT_NE(long_help.out.find("- logfmt: `key=value` pairs"), std::string::npos) << long_help.out;
    EXPECT_NE(long_help.out.find("[default: 50]"), std::string::npos);

    auto nested = testing::run_captured({"project", "help", "apply"});
    EXPECT_EQ(nested.code, 0);
    EXPECT_NE(nested.out.find("It lists the Quenlo settings"), std::string::npos) << nested.out;

    auto apply_help = testing::run_captured({"project", "apply", "-h"});
    EXPECT_NE(apply_help.out.find("--site <SITE>"), std::string::npos) << apply_help.out;

    auto db_help = testing::run_captured({"db", "create", "-h"});
    EXPECT_EQ(db_help.code, 0);
    EXPECT_NE(db_help.out.find("Create a database and print its URL"), std::string::npos);
}

TEST(CliCommandTree, DeclarationsFollowTheConventions) {
    const auto root = root_command();
    ASSERT_EQ(root.subcommands.size(), 53u);
    std::function<void(const args::Command&, const std::string&)> check = [&](const args::Command& cmd,
                                                                               const std::string& path) {
        std::set<std::string> ids, longs;
        std::set<char> shorts;
        for (const auto& arg : cmd.args) {
            EXPECT_TRUE(ids.insert(arg.id).second) << path << " " << arg.id;
            if (!arg.long_flag.empty()) {
                EXPECT_TRUE(longs.insert(arg.long_flag).second) << path << " " << arg.long_flag;
            }
            if (arg.short_flag) {
                EXPECT_TRUE(shorts.insert(arg.short_flag).second) << path << " " << arg.short_flag;
            }
            for (const auto& other : arg.conflicts) EXPECT_NE(cmd.find_arg(other), nullptr) << path << " " << other;
            if (arg.default_value) {
                EXPECT_TRUE(args::check_value(arg, *arg.default_value).has_value()) << path << " " << arg.id;
            }
        }
        EXPECT_FALSE(shorts.contains('h')) << path;
        for (const auto& sub : cmd.subcommands) check(sub, path + " " + sub.name);
    };
    check(root, "wyvel");
}

} // namespace
} // namespace wyvel::cli

namespace wyvel::cli {
namespace {

args::Matches with_subcommand(std::string name) {
    args::Matches matches;
    matches.subcommand_name = std::move(name);
    matches.subcommand = std::make_unique<args::Matches>();
    return matches;
}

TEST(CliExtraction, ReportsItsThreeErrorsWhenMatchesAndTablesDisagree) {
    const auto root = root_command();
    struct Case {
        args::Matches matches;
        ExtractErrorKind kind;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({args::Matches{}, ExtractErrorKind::missing_subcommand,
                     "a subcommand is required but one was not provided"});
    cases.push_back({with_subcommand("Park"), ExtractErrorKind::invalid_subcommand,
                     "the subcommand 'Park' wasn't recognized"});
    cases.push_back({with_subcommand("sites"), ExtractErrorKind::missing_required_argument,
                     "the following required argument was not provided: json"});
    cases.push_back({with_subcommand("rename"), ExtractErrorKind::missing_required_argument,
                     "the following required argument was not provided: name"});
    cases.push_back({with_subcommand("env"), ExtractErrorKind::missing_subcommand,
                     "a subcommand is required but one was not provided"});
    auto webhook = with_subcommand("webhook");
    webhook.subcommand->subcommand_name = "frob";
    webhook.subcommand->subcommand = std::make_unique<args::Matches>();
    cases.push_back({std::move(webhook), ExtractErrorKind::invalid_subcommand,
                     "the subcommand 'frob' wasn't recognized"});
    for (auto& c : cases) {
        auto result = cli_from_matches(root, std::move(c.matches));
        ASSERT_FALSE(result.has_value()) << c.message;
        EXPECT_EQ(result.error().kind, c.kind) << c.message;
        EXPECT_EQ(result.error().message, c.message);
    }
}

TEST(CliExtraction, ProjectSubcommandNamesAreExact) {
    for (auto [name, expected] : {std::pair{"apply", true}, {"trust", true}, {"untrust", true}, {"Apply", false},
                                  {"", false}, {"trusts", false}, {"untrus", false}, {"help", false}}) {
        EXPECT_EQ(is_project_subcommand(name), expected) << name;
    }
}

TEST(CliExtraction, RecordGettersReadTheirFieldKinds) {
    auto outcome = parse_command_line({"task", "add", "Fix", "--tag", "a", "--by", "me"});
    ASSERT_TRUE(outcome.cli);
    const Record& task = outcome.cli->command;
    ASSERT_NE(task.sub(), nullptr);
    const Record& add = *task.sub();
    EXPECT_EQ(add.text("title"), "Fix");
    EXPECT_EQ(add.text("notes"), std::nullopt);
    EXPECT_EQ(add.list("tags"), std::vector<std::string>{"a"});
    EXPECT_EQ(add.text("by"), "me");
    auto claim = parse_command_line({"task", "claim", "1", "--by", "x", "--minutes", "30"});
    ASSERT_TRUE(claim.cli);
    EXPECT_EQ(claim.cli->command.sub()->number("minutes"), 30u);
    auto json = parse_command_line({"sites", "--json"});
    ASSERT_TRUE(json.cli);
    EXPECT_TRUE(json.cli->command.flag("json"));
}

TEST(CliValueSets, ChosenNamesBecomeTheirEnums) {
    auto value = [](std::vector<std::string> argv, const char* id) {
        auto outcome = parse_command_line(argv);
        EXPECT_TRUE(outcome.cli) << outcome.err;
        return outcome.cli ? outcome.cli->command.sub()->text(id).value_or("") : "";
    };
    EXPECT_EQ(chosen_value(start_modes, value({"process", "starts", "vite", "on-visit"}, "when")), StartMode::on_visit);
    EXPECT_EQ(chosen_value(task_statuses, value({"task", "status", "7", "review"}, "status")), TaskStatus::review);
    EXPECT_EQ(chosen_value(log_formats, value({"monitor", "tail"}, "format")), LogFormat::logfmt);
    EXPECT_EQ(chosen_value(log_formats, value({"monitor", "tail", "--format", "json"}, "format")), LogFormat::json);
    EXPECT_EQ(chosen_value(start_modes, "onvisit"), std::nullopt);
    auto help = testing::run_captured({"task", "status", "--help"});
    const auto todo = help.out.find("- todo:"), doing = help.out.find("- doing:"), review = help.out.find("- review:"),
               done = help.out.find("- done:");
    EXPECT_TRUE(todo < doing && doing < review && review < done && done != std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Waiting for review"), std::string::npos) << help.out;
}

} // namespace
} // namespace wyvel::cli
