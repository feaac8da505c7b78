/*
 * Checks the exact text built from trust offers, and the choice each typed line leads to. The
 * tests start from one complete offer and change a copy, so a difference in the result comes from
 * the member they changed. The menu test runs the real prompt on a console made of lambdas, which
 * hands back a prepared line and collects what is shown.
 */
#include "cli/work/trust_steps.hpp"

#include "core/base/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace wyvel::cli {
namespace {

using json = nlohmann::json;

// Can be trusted and can be skipped: it has a hook but no Git settings, and no `holdsSite`, which
// counts as no refusal. The empty lists are written as json::array() because empty braces would
// make null.
const json hooks_offer = {{"folder", "/srv/shop"},   {"hooks", {"pre-commit"}}, {"settings", json::array()},
                          {"processes", json::array()}, {"services", {"mysql"}}, {"env", {{"A", "1"}}},
                          {"unreadable", false},          {"fingerprint", "f"},  {"digest", "d"}};

// Stands in for reading a line. The parameter is taken by value so that it lives in the coroutine,
// which runs only once it is awaited. nullopt means the input ended.
asio::awaitable<client::ClientResult<std::optional<std::string>>> typed_line(std::optional<std::string> line) {
    co_return line;
}

json refused(json offer) {
    offer["holdsSite"] = false;
    return offer;
}

// The hook stays in, so the offer has both reasons to ask and shows which of them wins.
json with_settings() {
    json offer = hooks_offer;
    offer["settings"] = {"core.fsmonitor"};
    return offer;
}

// Comparing the whole list also shows that the empty Git settings and Processes groups leave no
// line behind.
TEST(TrustSteps, TheExplanationSaysWhyItAsksThenWhatTrustCovers) {
    EXPECT_EQ(hook_trust_explanation(hooks_offer, HookAction::merge),
              (std::vector<std::string>{
                  "This repository's hooks run when you merge: pre-commit. Hooks are programs from the repository, and "
                  "Quenlo doesn't trust this folder as it is now.",
                  "Trusting /srv/shop lets its hooks run whenever Quenlo runs Git in it, and applies what its project "
                  "files ask for:",
                  "  Hooks: pre-commit", "  Services: mysql", "  Env: A=1", "  Fingerprint: f",
                  "  Hooks and settings digest: d",
                  "Quenlo asks again when its project files, hooks or Git settings change."}));
    // What would run: each process with its command, and the variables in name order.
    json running = hooks_offer;
    // The first process has no name, so its id is shown; the second has no command, so its
    // parentheses stay empty.
    running["processes"] = json::array({{{"id", "queue"}, {"command", "php artisan queue:work"}, {"once", false}},
                                        {{"name", "Vite"}}});
    // B is put in first and isn't a string: it must come out after A, with nothing behind the
    // equals sign.
    running["env"] = {{"B", 2}, {"A", "1"}};
    const auto lines = trust_offer_lines(running);
    EXPECT_EQ(lines.at(2), "  Processes: queue (php artisan queue:work), Vite ()");
    EXPECT_EQ(lines.at(4), "  Env: A=1, B=");
    // An offer that can't be trusted from here shows only why.
    running["holdsSite"] = false;
    EXPECT_EQ(trust_offer_lines(running),
              std::vector<std::string>{"This repository's Git settings say its files are in /srv/shop, which isn't this "
                                       "site's folder or above it, so Quenlo didn't trust it. Check its core.worktree "
                                       "setting, or trust /srv/shop as a site of its own."});
    // The first line names the setting and not the hook, though this offer has both.
    EXPECT_EQ(hook_trust_explanation(with_settings(), HookAction::merge).at(0),
              "This repository's Git settings (core.fsmonitor) run programs or change where Git connects, and Quenlo "
              "doesn't trust this folder as it is now.");
}

// An offer whose flags are of another kind than a boolean reads them as false, as the daemon's
// own offers never hold such values.
TEST(TrustSteps, FlagsOfAnotherKindCountAsFalse) {
    // Both flags are compared with an exact boolean: `holdsSite` refuses only at false and
    // `unreadable` warns only at true, so a value such as 1 or null does neither.
    for (const json& flag : {json("yes"), json(1), json(nullptr), json::array()}) {
        json offer = hooks_offer;
        offer["unreadable"] = flag;
        offer["holdsSite"] = flag;
        EXPECT_FALSE(trust_refusal(offer)) << flag;
        const auto lines = trust_offer_lines(offer);
        EXPECT_EQ(std::ranges::count(lines, "  A project file there couldn't be read, so it applies nothing until it's fixed."), 0)
            << flag;
        // A refusal would have replaced every line, so the usual introduction shows that the offer
        // still counts as one that can be trusted.
        EXPECT_EQ(lines.front(), "Trusting /srv/shop lets its hooks run whenever Quenlo runs Git in it, and applies what its "
                                 "project files ask for:");
    }
    json unreadable = hooks_offer;
    unreadable["unreadable"] = true;
    EXPECT_EQ(trust_offer_lines(unreadable).at(4), "  A project file there couldn't be read, so it applies nothing until it's fixed.");
}

// Each row gives an offer, the line typed and the choice wanted; the menu itself is checked
// against the offer at the end of the loop.
TEST(TrustSteps, TheMenuOffersGoingOnWithoutHooksOnlyWhereThatHelps) {
    struct Case {
        json offer;
        std::optional<std::string> typed;
        TrustChoice want;
    };
    // Case and outer spaces don't matter, but "y" and the full word "trust" cancel. The other rows
    // type letters whose choice is hidden: "n" when a setting needs trust, "t" when the offer is
    // refused. With both at once only Cancel is left.
    const Case cases[] = {
        {hooks_offer, "N", TrustChoice::without_hooks},  {hooks_offer, "  t \t", TrustChoice::trust},
        {hooks_offer, "y", TrustChoice::cancel},         {hooks_offer, "trust", TrustChoice::cancel},
        {hooks_offer, std::nullopt, TrustChoice::cancel}, {with_settings(), "n", TrustChoice::cancel},
        {with_settings(), "t", TrustChoice::trust},      {refused(hooks_offer), "t", TrustChoice::cancel},
        {refused(hooks_offer), "n", TrustChoice::without_hooks}, {refused(with_settings()), "t", TrustChoice::cancel},
    };
    for (const auto& c : cases) {
        std::string shown;
        // The menu is expected on err, so only that text is collected.
        Console console{.out = [](std::string_view) {},
                        .err = [&](std::string_view text) { shown += text; },
                        .read_line = [&](std::function<void()> ask) {
                            // The prompt prints its menu through this callback; without the call
                            // `shown` would stay empty.
                            ask();
                            return typed_line(c.typed);
                        }};
        Runtime rt(1);
        // Starting at trust means a prompt that fails can't look like a cancel.
        TrustChoice got = TrustChoice::trust;
        // The lambda captures by reference, which holds because block_on returns only after the
        // coroutine has finished.
        auto status = rt.block_on([&]() -> asio::awaitable<Status> {
            auto choice = co_await trust_prompt(console, c.offer, HookAction::merge);
            if (choice) got = *choice;
            co_return Status{};
        });
        ASSERT_TRUE(status);
        EXPECT_EQ(got, c.want) << c.typed.value_or("(end)");
        const bool skippable = c.offer["settings"].empty();
        // Looking for the member is enough here, since `refused` is the only helper that adds it,
        // and always as false.
        const std::string trust = c.offer.contains("holdsSite") ? "" : "[t] Trust and run hooks  ";
        // Choices are two spaces apart and the menu ends in one. A refused offer without settings
        // shows "[n] Merge without hooks  [c] Cancel ".
        EXPECT_EQ(shown, trust + (skippable ? "[n] Merge without hooks  " : "") + "[c] Cancel ");
    }
}

TEST(TrustSteps, WithoutATerminalTheTextNamesTheWayOnWithoutHooks) {
    const std::string terminal = "Trusting a repository needs you at a terminal. Run this in one to be asked, or trust "
                                 "it in Quenlo's dialog on the site's Branch workspaces page.";
    EXPECT_EQ(trust_needs_terminal_text(hooks_offer, HookAction::merge, false, "--hooks skip", "Branch workspaces"),
              terminal + " Or pass --hooks skip to merge without its hooks.");
    // The option was already given, so naming it again would send the user round in a circle.
    EXPECT_EQ(trust_needs_terminal_text(hooks_offer, HookAction::merge, true, "--hooks skip", "Branch workspaces"), terminal);
    // Skipping hooks leaves the Git setting in force, so the option isn't offered.
    EXPECT_EQ(trust_needs_terminal_text(with_settings(), HookAction::merge, false, "--hooks skip", "Branch workspaces"),
              terminal);
    // A refused offer never sends the user to a terminal that couldn't help.
    EXPECT_EQ(trust_needs_terminal_text(refused(hooks_offer), HookAction::merge, false, "--hooks skip", "Branch workspaces"),
              "Pass --hooks skip to merge without hooks.");
    EXPECT_EQ(trust_needs_terminal_text(refused(hooks_offer), HookAction::merge, true, "--hooks skip", "Branch workspaces"),
              "Nothing was merged.");
    // Refused and with a setting, the offer leaves no way on: the text says only that nothing
    // happened, in the past form of the action.
    EXPECT_EQ(trust_needs_terminal_text(refused(with_settings()), HookAction::commit, false, "--no-verify", "Changes"),
              "Nothing was committed.");
}

} // namespace
} // namespace wyvel::cli
