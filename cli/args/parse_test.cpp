#include "cli/args/parse.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli::args {
namespace {

// A small tree of its own, so the parser's rules are shown apart from the real tables.
Command fixture() {
    Command root;
    root.name = "tool";
    root.version = "1.2.3";
    root.subcommand_required = true;
    root.help_when_bare = true;
    Command tagged;
    tagged.name = "tagged";
    tagged.args = {positional("name", "Name").req(), option("tag", "Tag").many().short_('t'),
                   flag("loud", "Loud").short_('l'), flag("quiet", "Quiet").short_('q').conflicts_with("loud")};
    Command outer;
    outer.name = "outer";
    outer.args = {option("site", "Site").global_()};
    Command inner;
    inner.name = "inner";
    inner.args = {flag("yes", "Yes")};
    outer.subcommands = {inner};
    root.subcommands = {tagged, outer};
    return root;
}

Matches parsed(const std::vector<std::string>& words) {
    auto result = parse(fixture(), words);
    if (auto* exit = std::get_if<Exit>(&result)) {
        ADD_FAILURE() << exit->err;
        return {};
    }
    return std::move(std::get<Matches>(result));
}

Exit refused(const std::vector<std::string>& words) {
    auto result = parse(fixture(), words);
    if (auto* exit = std::get_if<Exit>(&result)) return *exit;
    ADD_FAILURE() << "parsed";
    return {};
}

TEST(CliParser, RepeatedOptionsAppendAndShortFlagsCluster) {
    auto m = parsed({"tagged", "-t", "a", "--tag=b", "-tc", "n", "-l"});
    const auto& sub = *m.subcommand;
    EXPECT_EQ(sub.values.at("tag"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(sub.values.at("name"), (std::vector<std::string>{"n"}));
    EXPECT_EQ(sub.values.at("loud"), (std::vector<std::string>{"true"}));
    EXPECT_EQ(sub.values.at("quiet"), (std::vector<std::string>{"false"}));
    EXPECT_FALSE(sub.was_given("quiet"));
}

TEST(CliParser, ConflictsHoldBothWays) {
    for (auto words : {std::vector<std::string>{"tagged", "n", "-lq"}, std::vector<std::string>{"tagged", "n", "-q", "-l"}}) {
        auto exit = refused(words);
        EXPECT_EQ(exit.code, 2);
        EXPECT_NE(exit.err.find("the argument '--quiet' cannot be used with '--loud'"), std::string::npos) << exit.err;
    }
}

TEST(CliParser, GlobalOptionsAreStoredOnTheDeclaringCommand) {
    for (auto words : {std::vector<std::string>{"outer", "--site", "s", "inner"},
                       std::vector<std::string>{"outer", "inner", "--site", "s"}}) {
        auto m = parsed(words);
        EXPECT_EQ(m.subcommand->values.at("site"), (std::vector<std::string>{"s"}));
        EXPECT_EQ(m.subcommand->subcommand_name, "inner");
        EXPECT_FALSE(m.subcommand->subcommand->contains("site"));
    }
}

TEST(CliParser, HelpVersionAndTheirPlaces) {
    auto version = refused({"-V"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "tool 1.2.3\n");
    EXPECT_EQ(refused({"tagged", "-V"}).code, 2);

    auto short_help = refused({"tagged", "-h"});
    EXPECT_EQ(short_help.code, 0);
    EXPECT_EQ(short_help.out,
              "Usage: tool tagged [OPTIONS] <NAME>\n\n"
              "Arguments:\n"
              "  <NAME>  Name\n\n"
              "Options:\n"
              "  -t, --tag <TAG>  Tag\n"
              "  -l, --loud       Loud\n"
              "  -q, --quiet      Quiet\n"
              "  -h, --help       Print help\n");
    EXPECT_EQ(refused({"help", "outer", "inner"}).out, refused({"outer", "inner", "--help"}).out);
    auto unknown = refused({"help", "nope"});
    EXPECT_EQ(unknown.code, 2);
}

TEST(CliParser, MissingSubcommandAfterArgumentsIsAnError) {
    auto bare = refused({});
    EXPECT_EQ(bare.code, 2);
    EXPECT_TRUE(bare.err.starts_with("Usage: tool <COMMAND>")) << bare.err;
}

} // namespace
} // namespace wyvel::cli::args
