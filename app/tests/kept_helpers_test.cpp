#include "app/keeping/kept_helpers.hpp"
#include "app/keeping/pair_helper.hpp"
#include "app/keeping/voice_helper.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace wyvel;
using namespace wyvel::app;
namespace fs = std::filesystem;

namespace {

fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
    const auto path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::size_t lines_in(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

bool eventually(const std::function<bool()>& check, int steps = 200) {
    for (int i = 0; i < steps; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return check();
}

// Whether the recorded helper (if any) has exited, left unreaped for the next pass to notice.
bool has_exited(HelperSlot& slot) {
    std::lock_guard lock(slot.lock);
    if (!slot.child) return true;
    return eventually([&] { return platform::try_reap(slot.child->pidfd.get(), false).value_or(std::nullopt).has_value(); });
}

// A clock the test moves by hand.
struct FakeClock {
    HelperClock::time_point at = HelperClock::now();
    std::function<HelperClock::time_point()> reader() {
        return [this] { return at; };
    }
};

// `passes` state changes 5 s apart, each after the helper the one before started has died; the
// helper notes each start as a line in `starts`.
void follow_while_it_dies(int passes, const fs::path& starts, HelperSlot& slot, FakeClock& clock, const std::function<void()>& pass) {
    for (int i = 0; i < passes; ++i) {
        pass();
        EXPECT_TRUE(eventually([&] { return lines_in(starts) == std::size_t(std::min(i + 1, 3)); })) << i;
        EXPECT_TRUE(has_exited(slot)) << i;
        clock.at += std::chrono::seconds(5);
    }
}

} // namespace

TEST(StartBudget, AllowsThreeAttemptsInAnySixtySeconds) {
    StartBudget budget;
    const auto t0 = HelperClock::now();
    EXPECT_TRUE(budget.take(t0));
    EXPECT_TRUE(budget.take(t0 + std::chrono::seconds(10)));
    EXPECT_TRUE(budget.take(t0 + std::chrono::seconds(20)));
    EXPECT_FALSE(budget.take(t0 + std::chrono::seconds(59)));
    // The oldest turns 60 s old: one more.
    EXPECT_TRUE(budget.take(t0 + std::chrono::seconds(60)));
    EXPECT_FALSE(budget.take(t0 + std::chrono::seconds(61)));
}

TEST(HelperLog, MovesAsideOnlyALogOverFiveMebibytes) {
    wyvel::testing::TempFolder folder;
    const auto log = folder / "pair-helper.log";
    std::ofstream{log}.close();
    fs::resize_file(log, 5u * 1024 * 1024);
    ASSERT_TRUE(rotate_helper_log(log));
    EXPECT_FALSE(fs::exists(folder / "pair-helper.log.1"));
    fs::resize_file(log, 5u * 1024 * 1024 + 1);
    ASSERT_TRUE(rotate_helper_log(log));
    EXPECT_EQ(fs::file_size(folder / "pair-helper.log.1"), 5u * 1024 * 1024 + 1);
    EXPECT_EQ(fs::file_size(log), 0u);
}

TEST(HelperRun, AnswersTheOneJsonValueItPrints) {
    wyvel::testing::TempFolder folder;
    struct Case {
        const char* body;
        bool ok;
        const char* want;  // the answer's JSON, or a piece of the failure
    } cases[] = {
        {"echo '{}'; exit 1", true, "{}"},
        {"printf ' [1, 2]\\n\\t'", true, "[1,2]"},
        {"true", false, "unexpected end of input"},
        {"echo '{} x'", false, "parse error"},
    };
    for (const auto& c : cases) {
        auto answer = run_helper_once(script(folder.path(), "helper", c.body), {}, "The pairing helper");
        ASSERT_EQ(answer.has_value(), c.ok) << c.body;
        if (c.ok)
            EXPECT_EQ(answer->dump(), c.want) << c.body;
        else
            EXPECT_NE(answer.error().find(c.want), std::string::npos) << answer.error();
    }
}

TEST(HelperRun, EndsAHelperThatDoesntAnswerInTime) {
    wyvel::testing::TempFolder folder;
    const auto pidfile = folder / "pid";
    auto helper = script(folder.path(), "helper", "echo $$ > '" + pidfile.string() + "'; exec sleep 30");
    const auto started = HelperClock::now();
    auto answer = run_helper_once(helper, {"devices"}, "The pairing helper", std::chrono::milliseconds(300));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The pairing helper didn't answer within 0.3 seconds. Try again.");
    EXPECT_LT(HelperClock::now() - started, std::chrono::seconds(5));
    std::string pid;
    std::ifstream(pidfile) >> pid;
    EXPECT_TRUE(eventually([&] { return !platform::process_exists(platform::Pid(std::stoul(pid))); }));
}

TEST(PairCall, WhatAStateSaysAboutTheCall) {
    struct Case {
        const char* state;
        bool present, on, wants;
    } cases[] = {
        {R"({})", false, false, false},
        {R"({"pair":null})", false, false, false},
        {R"({"pair":{"role":"host","state":"connecting","helper":false}})", true, true, true},
        {R"({"pair":{"role":"host","state":"live"}})", true, true, true},
        {R"({"pair":{"role":"host","state":"in"}})", true, true, false},
        {R"({"pair":{"role":"guest","state":"in"}})", true, true, true},
        {R"({"pair":{"role":"guest","state":"waiting"}})", true, true, true},
        {R"({"pair":{"role":"guest","state":"live"}})", true, true, false},
        {R"({"pair":{"role":"host","state":"ended"}})", true, false, false},
        {R"({"pair":{"role":"host","state":"failed"}})", true, false, false},
        {R"({"pair":{"role":"host"}})", true, true, false},
    };
    for (const auto& c : cases) {
        const auto call = read_pair_call(nlohmann::json::parse(c.state));
        EXPECT_EQ(call.present, c.present) << c.state;
        EXPECT_EQ(call.on, c.on) << c.state;
        EXPECT_EQ(call.wants_helper, c.wants) << c.state;
    }
}

TEST(PairHelperProcess, StartsWithTheAppPipeAndRestartsWithinItsBudget) {
    wyvel::testing::TempFolder folder;
    const auto starts = folder / "starts";
    // Each run notes its variable and whether its input is a pipe, then dies.
    auto helper = script(folder.path(), "wyvel_pair",
                         "echo \"$WYVEL_PAIR_APP_PIPE $(readlink /proc/self/fd/0 | cut -c1-4)\" >> '" + starts.string() + "'");
    PairHelper pair;
    FakeClock clock;
    pair.now = clock.reader();
    pair.locate = [helper] { return std::optional(helper); };
    std::vector<bool> bar;
    const auto connecting = nlohmann::json::parse(R"({"pair":{"role":"host","state":"connecting","helper":false}})");
    follow_while_it_dies(4, starts, pair.slot, clock, [&] { follow_pair_state(pair, connecting, [&](bool on) { bar.push_back(on); }); });
    EXPECT_EQ(lines_in(starts), 3u);
    std::ifstream in(starts);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "1 pipe");
    EXPECT_TRUE(pair.in_call.load());
    EXPECT_EQ(bar, std::vector<bool>(4, true));
    // Once the oldest start is a minute old, the next change starts it again.
    clock.at += std::chrono::seconds(45);
    follow_pair_state(pair, connecting, {});
    EXPECT_TRUE(eventually([&] { return lines_in(starts) == 4u; }));
    // A helper the daemon already lists is never started beside it.
    clock.at += std::chrono::minutes(5);
    follow_pair_state(pair, nlohmann::json::parse(R"({"pair":{"role":"host","state":"live","helper":true}})"), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(lines_in(starts), 4u);
}

TEST(PairHelperProcess, EndedCallKeepsTheHelperAndNoCallStopsIt) {
    wyvel::testing::TempFolder folder;
    auto helper = script(folder.path(), "wyvel_pair", "exec sleep 30");
    PairHelper pair;
    pair.locate = [helper] { return std::optional(helper); };
    follow_pair_state(pair, nlohmann::json::parse(R"({"pair":{"role":"guest","state":"in"}})"), {});
    platform::Pid pid = 0;
    {
        std::lock_guard lock(pair.slot.lock);
        ASSERT_TRUE(pair.slot.child);
        pid = pair.slot.child->pid;
    }
    follow_pair_state(pair, nlohmann::json::parse(R"({"pair":{"role":"guest","state":"ended"}})"), {});
    EXPECT_FALSE(pair.in_call.load());
    EXPECT_TRUE(platform::process_exists(pid));
    follow_pair_state(pair, nlohmann::json::parse(R"({"pair":null})"), {});
    {
        std::lock_guard lock(pair.slot.lock);
        EXPECT_FALSE(pair.slot.child);
    }
    // Three seconds to leave by itself, then it is ended.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(platform::process_exists(pid));
    EXPECT_TRUE(eventually([&] { return !platform::process_exists(pid); }, 500));
}

TEST(HelperQuestions, PermissionsTakeOnlyTheirKinds) {
    EXPECT_EQ(pair_permissions_args(std::nullopt).value(), std::vector<std::string>{"permissions"});
    EXPECT_EQ(pair_permissions_args("camera").value(), (std::vector<std::string>{"permissions", "--request=camera"}));
    EXPECT_EQ(pair_permissions_args("screen").error(), "unknown permission screen");
    EXPECT_EQ(voice_permissions_args("inputMonitoring").value(),
              (std::vector<std::string>{"permissions", "--request=inputMonitoring"}));
    EXPECT_EQ(voice_permissions_args("camera").error(), "unknown permission camera");
    EXPECT_EQ(run_pair_helper(std::nullopt, {"devices"}).error(),
              "The pairing helper isn't installed with Quenlo. Reinstall Quenlo.");
    EXPECT_EQ(run_voice_helper(std::nullopt, {"devices"}).error(), std::string(voice_not_installed));
}

TEST(VoiceWants, ReadsTheThreeFlags) {
    struct Case {
        const char* state;
        bool helper, hud, connected;
    } cases[] = {
        {R"({})", false, false, false},
        {R"({"voice":{"helper":true,"wanted":false,"connected":false}})", true, false, false},
        {R"({"voice":{"wanted":true}})", true, true, false},
        {R"({"voice":{"helper":false,"wanted":true}})", false, true, false},
        {R"({"voice":{"helper":"yes","wanted":true,"connected":true}})", true, true, true},
    };
    for (const auto& c : cases) {
        const auto wants = read_voice_wants(nlohmann::json::parse(c.state));
        EXPECT_EQ(wants.helper, c.helper) << c.state;
        EXPECT_EQ(wants.hud, c.hud) << c.state;
        EXPECT_EQ(wants.connected, c.connected) << c.state;
    }
}

TEST(VoiceHelperProcess, AUsedUpBudgetIsReportedOnceAMinute) {
    wyvel::testing::TempFolder folder;
    const auto starts = folder / "starts";
    auto helper = script(folder.path(), "wyvel_voice", "echo \"$VK_LOADER_LAYERS_DISABLE\" >> '" + starts.string() + "'");
    VoiceHelper voice;
    FakeClock clock;
    voice.now = clock.reader();
    std::optional<fs::path> found = helper;
    voice.locate = [&found] { return found; };
    std::vector<std::string> reports;
    std::vector<bool> hud;
    VoiceHooks hooks{.report_start_failed = [&](std::string m) { reports.push_back(std::move(m)); },
                     .sync_hud = [&](bool wanted) { hud.push_back(wanted); }};
    const auto wanted = nlohmann::json::parse(R"({"voice":{"wanted":true,"connected":false}})");
    follow_while_it_dies(5, starts, voice.slot, clock, [&] { follow_voice_state(voice, wanted, hooks); });
    EXPECT_EQ(reports, std::vector<std::string>{std::string(voice_keeps_stopping)});
    EXPECT_EQ(hud, std::vector<bool>(5, true));
    std::ifstream in(starts);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "~implicit~");
    // A minute after the report, with the helper gone from its place: "not installed".
    found.reset();
    clock.at += std::chrono::seconds(60);
    follow_voice_state(voice, wanted, hooks);
    follow_voice_state(voice, wanted, hooks);
    EXPECT_EQ(reports, (std::vector<std::string>{std::string(voice_keeps_stopping), std::string(voice_not_installed)}));
    // A connected helper is nobody's business: nothing started, nothing reported.
    clock.at += std::chrono::minutes(5);
    found = helper;
    follow_voice_state(voice, nlohmann::json::parse(R"({"voice":{"wanted":true,"connected":true}})"), hooks);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(lines_in(starts), 3u);
    EXPECT_EQ(reports.size(), 2u);
}

TEST(PickedPicture, TenMebibytesAtMost) {
    wyvel::testing::TempFolder folder;
    const auto picture = folder / "a.png";
    std::ofstream{picture}.close();
    EXPECT_EQ(read_picture(picture).value(), "");
    fs::resize_file(picture, 10u * 1024 * 1024);
    EXPECT_EQ(read_picture(picture).value().size(), (10u * 1024 * 1024 + 2) / 3 * 4);
    fs::resize_file(picture, 10u * 1024 * 1024 + 1);
    EXPECT_EQ(read_picture(picture).error(), "That picture is over 10 MB. Choose a smaller one.");
    EXPECT_TRUE(read_picture(folder / "missing.png").error().starts_with("Quenlo can't open that picture: "));
}
