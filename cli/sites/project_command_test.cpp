#include "cli/sites/project_command.hpp"

#include "cli/testing/stand_in_daemon.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using Json = nlohmann::json;
// The stand-in daemon and its captured console.
using namespace testing;

Json full_project() {
    return Json::parse(R"({
        "committed": true, "local": true, "repo": false, "trust": "untrusted", "fingerprint": {"v": 1},
        "processes": [
            {"id": "queue", "name": "queue", "command": "php artisan queue:work", "once": false, "startOnVisit": false,
             "keepRunning": true, "overridden": false},
            {"id": "vite", "name": "vite", "command": "npm run dev", "once": false, "startOnVisit": true,
             "keepRunning": false, "overridden": true}],
        "services": ["mysql"],
        "env": {"APP_ENV": "local", "SECRET": "x"},
        "sources": {"php": "wyvel.toml", "node": "wyvel", "docroot": "wyvel.local.toml", "secure": "wyvel",
                    "aliases": {"api": "wyvel.toml", "shop2": 5}, "env": {"SECRET": "wyvel", "APP_ENV": "wyvel\u202E.toml"},
                    "processes": {"queue": "wyvel.toml"}},
        "differs": [{"key": "php", "fileName": "wyvel.toml", "file": "8.4", "wyvel": "8.3"}],
        "replaces": [{"key": "secure", "fileName": "wyvel.toml", "file": "true", "wyvel": "false"}],
        "problems": [{"file": "wyvel.toml", "key": "node", "text": "isn't a version"}, {"file": "wyvel.local.toml", "key": "", "text": "bad"}],
        "docroot": "public", "secure": false, "folder": "/srv/shop"})");
}

// A view as the daemon writes it: the members it always has, with `members` laid over them.
Json whole_view(const Json& members) {
    Json view = Json::parse(R"({"committed": true, "local": false, "trust": "untrusted", "fingerprint": "fp", "repo": false,
        "offer": false, "processes": [], "services": [], "sources": {"aliases": {}, "env": {}, "processes": {}},
        "differs": [], "problems": []})");
    view.update(members);
    return view;
}

TEST(ProjectView, EveryLineWithItsSource) {
    EXPECT_EQ(print_project_view(full_project(), "8.3", "22"),
              "Read from wyvel.toml and wyvel.local.toml.\n"
              "PHP 8.3 (wyvel.toml)\n"
              "Node 22 (Quenlo)\n"
              "Document root public (wyvel.local.toml)\n"
              "HTTPS off (Quenlo)\n"
              "Alias api (wyvel.toml)\n"
              "Env APP_ENV=local (wyvel\\u{202e}.toml)\n"
              "Env SECRET (Quenlo)\n"
              "Process queue: php artisan queue:work (wyvel.toml)\n"
              "Process vite: npm run dev (Quenlo's own wins for now)\n"
              "Service mysql\n"
              "Not trusted: it runs 2 commands and starts 1 service. Run `wyvel project trust` to review it.\n"
              "wyvel.toml asks for PHP 8.4; Quenlo's setting applies: PHP 8.3.\n"
              "Run `wyvel project apply` to use the file's.\n"
              "In wyvel.toml, node: isn't a version\n"
              "In wyvel.local.toml: bad");
}

TEST(ProjectView, TrustLines) {
    struct Case {
        std::string trust, because;
        bool env, process;
        std::string line;
    };
    const std::string hint = " Run `wyvel project trust` to review it.";
    const Case cases[] = {
        {"trusted", "", true, true, "Trusted"},
        {"untrusted", "", false, false, "Not trusted. Nothing in it needs trust."},
        {"untrusted", "", true, false, "Not trusted: its env variables reach only PHP's requests until you trust it." + hint},
        {"changed", "env", true, true, "wyvel.toml's env variables changed since you trusted it." + hint},
        {"changed", "folder", false, false,
         "This folder changed since you trusted it: it was moved or replaced, became a repository's root, or has a file "
         "Quenlo can't read." + hint},
        {"changed", "runs", true, true, "wyvel.toml changed what it runs since you trusted it." + hint},
        {"changed", "runs", true, false,
         "wyvel.toml changed since you trusted it: its env variables reach only PHP's requests until you trust it again." + hint},
    };
    for (const auto& c : cases) {
        Json project{{"trust", c.trust}, {"changedBecause", c.because}};
        if (c.env) project["env"] = {{"A", "1"}};
        if (c.process) project["processes"] = Json::array({{{"name", "q"}, {"command", "c"}}});
        const auto shown = print_project_view(project, std::nullopt, std::nullopt);
        EXPECT_EQ(shown.substr(shown.rfind('\n') + 1), c.line) << c.trust << " " << c.because;
    }
}

TEST(ProjectApply, ResultLinesAndReplacements) {
    EXPECT_EQ(print_apply_result({.cleared = {"php", "docroot"}, .installed = {"PHP 8.4", "Node 22"},
                                  .services = {"MySQL is on"}, .started = {"queue", "vite"}, .problems = {"vite failed"}}),
              "Applied wyvel.toml\nUses the file's PHP and document root now, not Quenlo's.\n"
              "Processes already running keep their version until they restart.\nInstalled PHP 8.4 and Node 22.\n"
              "MySQL is on.\nStarted queue, vite.\nvite failed");
    EXPECT_EQ(print_apply_result({}), "Applied wyvel.toml");
    EXPECT_EQ(describe_replacement(Json::parse(R"({"key":"secure","fileName":"wyvel.toml","file":"true","wyvel":"false"})")),
              "HTTPS off with wyvel.toml's HTTPS on");
    EXPECT_EQ(format_setting_value("env.APP_ENV", "local"), "APP_ENV=local");
    EXPECT_EQ(format_setting_value("processes.queue", "php artisan queue:work"), "process queue: php artisan queue:work");
    EXPECT_EQ(format_setting_value("docroot", "web"), "document root web");
    EXPECT_EQ(format_setting_value("aliases", "a"), "aliases a");
}

class ProjectCommand : public ::testing::Test {
protected:
    void SetUp() override {
        auto site = testing::site_in("shop", "/srv/shop");
        site.runtime = sites::RuntimeRef{"PHP", "8.3"};
        daemon.answer("GET /v1/state", testing::state_answer({site}));
    }
    CommandResult run(std::vector<std::string> words, CapturedConsole& console) {
        words.insert(words.begin(), "project");
        return run_handler(run_project_command, parsed(words), daemon, console, "/srv/shop");
    }
    StandInDaemon daemon;
};

TEST_F(ProjectCommand, ShowsJsonOrTheViewAndSaysWhenThereIsNoFile) {
    CapturedConsole refused;
    EXPECT_EQ(failure(run({"--json", "trust"}, refused)),
              "--json works only with `wyvel project` on its own. Run `wyvel project --json` to see the file as JSON.");
    EXPECT_TRUE(daemon.sent().empty());

    daemon.answer("GET /v1/sites/shop/project", "null");
    CapturedConsole null_json, none;
    ASSERT_EQ(run({"--json"}, null_json), 0);
    EXPECT_EQ(null_json.out, "null\n");
    ASSERT_EQ(run({}, none), 0);
    EXPECT_EQ(none.out, "shop.test has no wyvel.toml. Run `wyvel init` to write one from its settings.\n");
    EXPECT_EQ(failure(run({"apply"}, none)), "shop.test has no wyvel.toml. Run `wyvel init` to write one from its settings.");

    const Json trusted = whole_view(Json::parse(
        R"({"committed":false,"trust":"trusted","sources":{"php":"wyvel.toml","aliases":{},"env":{},"processes":{}},"b":1})"));
    daemon.answer("GET /v1/sites/shop/project", trusted.dump());
    CapturedConsole json, view;
    ASSERT_EQ(run({"--json"}, json), 0);
    EXPECT_EQ(Json::parse(json.out), trusted);
    ASSERT_EQ(run({}, view), 0);
    EXPECT_EQ(view.out, "PHP 8.3 (wyvel.toml)\nTrusted\n");

    // A view without what the daemon always writes is refused, not shown as a project that asks for nothing;
    // the reader's words name no member path.
    const std::pair<std::string, std::string> broken[] = {
        {"{}", "missing field `committed`"},
        {"[]", "invalid length 0, expected struct ProjectView with 15 elements"},
        {R"({"trust":"trusted","sources":{"php":"wyvel.toml"}})", "missing field `aliases`"},
        {whole_view({{"trust", "maybe"}}).dump(), "unknown variant `maybe`, expected one of `trusted`, `untrusted`, `changed`"},
        {whole_view({{"fingerprint", {{"v", 1}}}}).dump(), "invalid type: map, expected a string"},
    };
    for (const auto& [answer, why] : broken) {
        daemon.answer("GET /v1/sites/shop/project", answer);
        for (std::vector<std::string> words : {std::vector<std::string>{}, {"--json"}, {"apply", "--yes"}, {"trust"}}) {
            CapturedConsole refused;
            EXPECT_EQ(failure(run(words, refused)), "couldn't talk to Quenlo: " + why) << answer;
            EXPECT_EQ(refused.out, "") << answer;
        }
    }
}

TEST_F(ProjectCommand, APositionalViewShowsAsItsNamedForm) {
    const Json named = whole_view(Json::parse(
        R"({"trust":"trusted","processes":[{"id":"queue","name":"Queue","command":"php artisan queue:work",)"
        R"("keepRunning":true,"once":false}],"sources":{"aliases":{},"env":{},"processes":{"queue":"wyvel.toml"}}})"));
    const Json positional = Json::parse(
        R"([true,false,"trusted",null,"fp",false,false,[["queue","Queue","php artisan queue:work",true,false]],)"
        R"([],[],{"aliases":{},"env":{},"processes":{"queue":"wyvel.toml"}},{},[],[],[]])");
    CapturedConsole by_name, by_position;
    daemon.answer("GET /v1/sites/shop/project", named.dump());
    ASSERT_EQ(run({}, by_name), 0) << by_name.err;
    daemon.answer("GET /v1/sites/shop/project", positional.dump());
    ASSERT_EQ(run({}, by_position), 0) << by_position.err;
    EXPECT_EQ(by_position.out, by_name.out);
    EXPECT_NE(by_name.out.find("Trusted"), std::string::npos) << by_name.out;
}

TEST_F(ProjectCommand, ApplyAsksWhatItMustAndSendsWhatWasAgreed) {
    auto untrusted = whole_view(full_project());
    untrusted["fingerprint"] = "fp";
    untrusted["sources"]["aliases"] = {{"api", "wyvel.toml"}};
    untrusted["sources"]["env"]["APP_ENV"] = "wyvel.toml";
    daemon.answer("GET /v1/sites/shop/project", untrusted.dump());
    daemon.answer("POST /v1/sites/shop/project/apply",
                  R"({"cleared":[],"installed":[],"services":[],"started":["queue"],"problems":[]})");
    CapturedConsole no_terminal;
    EXPECT_EQ(failure(run({"apply", "--yes"}, no_terminal)),
              "Trusting a folder needs you at a terminal. Run `wyvel project trust` yourself, or trust it in the site's "
              "settings in Quenlo.");

    CapturedConsole asked;
    asked.interactive = true;
    asked.typed = {" Yes \n"};
    ASSERT_EQ(run({"apply", "--yes"}, asked), 0);
    EXPECT_NE(asked.out.find("Trusting /srv/shop lets Quenlo:\n  Run queue: php artisan queue:work, and keep it running\n"
                             "  Run vite: npm run dev, when the site gets its first visit (Quenlo's own wins for now)\n"
                             "  Start mysql\n  Give the site's server, processes and terminals APP_ENV=local\n"
                             "  Give the site's server, processes and terminals SECRET=x (Quenlo's own wins for now)\n"
                             "Quenlo asks again when what it runs changes.\n"
                             "  Replace Quenlo's HTTPS off with wyvel.toml's HTTPS on\n"
                             "Trust /srv/shop and apply wyvel.toml? [y/N] Applied wyvel.toml\nStarted queue.\n"),
              std::string::npos)
        << asked.out;
    EXPECT_EQ(Json::parse(daemon.sent().back().body),
              Json::parse(R"({"trust":true,"fingerprint":"fp","replace":["secure"]})"));

    // Nothing that needs trust: only the replacements are asked about, and --yes skips that.
    Json plain = whole_view({{"trust", "untrusted"}, {"replaces", untrusted["replaces"]}});
    daemon.answer("GET /v1/sites/shop/project", plain.dump());
    CapturedConsole refused;
    EXPECT_EQ(failure(run({"apply"}, refused)),
              "Applying wyvel.toml replaces Quenlo's settings: HTTPS off with wyvel.toml's HTTPS on. Run `wyvel project "
              "apply` at a terminal to confirm, or add --yes.");
    CapturedConsole declined;
    declined.interactive = true;
    ASSERT_EQ(run({"apply"}, declined), 0);
    EXPECT_TRUE(declined.out.ends_with("Apply wyvel.toml? [y/N] Didn't apply wyvel.toml. Nothing changed.\n")) << declined.out;
    const auto before = daemon.sent().size();
    CapturedConsole yes;
    ASSERT_EQ(run({"apply", "--yes"}, yes), 0);
    EXPECT_EQ(daemon.sent().size(), before + 3);
    EXPECT_EQ(Json::parse(daemon.sent().back().body), Json::parse(R"({"replace":["secure"]})"));

    // An answer that isn't the whole report fails instead of saying it applied.
    const std::pair<std::string, std::string> broken[] = {
        {"{}", "missing field `cleared`"},
        {R"({"cleared":[],"installed":[],"services":[],"started":[]})", "missing field `problems`"},
        {R"({"cleared":[],"installed":[],"services":[],"started":[],"problems":["vite failed",5]})",
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& [answer, why] : broken) {
        daemon.answer("POST /v1/sites/shop/project/apply", answer);
        CapturedConsole refused_answer;
        EXPECT_EQ(failure(run({"apply", "--yes"}, refused_answer)), "couldn't talk to Quenlo: " + why) << answer;
        EXPECT_EQ(refused_answer.out.find("Applied"), std::string::npos) << answer;
    }
}

TEST_F(ProjectCommand, TrustOnlyAtATerminalAndUntrust) {
    Json changed = whole_view({{"trust", "changed"},
                               {"processes", Json::array({{{"id", "q"}, {"name", "q"}, {"command", "c"},
                                                           {"keepRunning", true}, {"once", false}}})}});
    daemon.answer("GET /v1/sites/shop/project", changed.dump());
    daemon.answer("POST /v1/sites/shop/project/trust", R"({"ok":true})");
    CapturedConsole no_terminal;
    EXPECT_NE(failure(run({"trust"}, no_terminal)).find("needs you at a terminal"), std::string::npos);
    CapturedConsole console;
    console.interactive = true;
    console.typed = {"y\n"};
    ASSERT_EQ(run({"trust"}, console), 0);
    EXPECT_TRUE(console.out.ends_with("Trust /srv/shop? [y/N] Trusted /srv/shop.\nIts processes that keep running start again.\n"))
        << console.out;
    EXPECT_EQ(Json::parse(daemon.sent().back().body), Json::parse(R"({"fingerprint":"fp"})"));

    daemon.answer("GET /v1/sites/shop/project", whole_view({{"trust", "trusted"}}).dump());
    CapturedConsole already;
    ASSERT_EQ(run({"trust"}, already), 0);
    EXPECT_EQ(already.out, "/srv/shop is already trusted.\n");

    daemon.answer("POST /v1/sites/shop/project/untrust", R"({"text":"No longer trusted"})");
    CapturedConsole untrust;
    ASSERT_EQ(run({"untrust"}, untrust), 0);
    EXPECT_EQ(untrust.out, "No longer trusted. The processes from wyvel.toml stopped, and its services keep running.\n");
}

} // namespace
} // namespace wyvel::cli
