// Listed PHP builds: the listing's choice of build, Quenlo's extension builds laid over it, the
// start check, the folder swap and its recovery, and whole installs from a stand-in publisher
// whose builds are wrappers around this system's PHP 8.2.
#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/runtimes/php/php_ini.hpp"
#include "core/runtimes/php/installs/php_install.hpp"
#include "core/runtimes/php/installs/system_php.hpp"
#include "core/runtimes/php/servers/php_processes.hpp"
#include "core/runtimes/php/installs/php_start_check.hpp"
#include "core/supervisor/supervisor.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_archives.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace wyvel::runtimes::php {
namespace {

using json = nlohmann::json;
using testing::read_file;
using testing::write_file;
namespace fixture = wyvel::testing;

const std::string digest_a(64, 'a');
const std::string digest_b(64, 'b');

json build(const std::string& path, const std::string& sha) { return {{"zip", {{"path", path}, {"sha256", sha}}}}; }

TEST(PhpListing, TheHighestCompilerOfTheNonThreadSafe64BitBuildsIsChosen) {
    const std::string folder = "https://builds/downloads/releases/";
    struct Case {
        const char* what;
        json member;
        std::optional<std::string> url; // none: the line is left out
    };
    const Case cases[] = {
        {"higher compiler wins over key order",
         {{"version", "8.3.14"}, {"nts-vs17-x64", build("b17.zip", digest_a)}, {"nts-vs16-x64", build("b16.zip", digest_a)},
          {"ts-vs99-x64", build("ts.zip", digest_a)}, {"nts-vs99-x86", build("x86.zip", digest_a)}},
         folder + "b17.zip"},
        {"equal numbers: the later key",
         {{"version", "8.3.14"}, {"nts-a16-x64", build("a.zip", digest_a)}, {"nts-b16-x64", build("b.zip", digest_a)}},
         folder + "b.zip"},
        {"no digits count as 0", {{"version", "8.3.14"}, {"nts-vc-x64", build("vc.zip", digest_a)}}, folder + "vc.zip"},
        {"a chosen build with a folder part drops the line",
         {{"version", "8.3.14"}, {"nts-vs17-x64", build("a/b.zip", digest_a)}, {"nts-vs16-x64", build("ok.zip", digest_a)}},
         std::nullopt},
        {"upper-case ZIP", {{"version", "8.3.14"}, {"nts-vs17-x64", build("b.ZIP", digest_a)}}, std::nullopt},
        {"63 digits", {{"version", "8.3.14"}, {"nts-vs17-x64", build("b.zip", std::string(63, 'a'))}}, std::nullopt},
        {"version of another line", {{"version", "8.4.1"}, {"nts-vs17-x64", build("b.zip", digest_a)}}, std::nullopt},
        {"version of 8.30", {{"version", "8.30.1"}, {"nts-vs17-x64", build("b.zip", digest_a)}}, std::nullopt},
        {"only thread-safe builds", {{"version", "8.3.14"}, {"ts-vs17-x64", build("b.zip", digest_a)}}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto list = parse_php_listing(json{{"8.3", c.member}}, php_arch_tag, folder);
        if (!c.url) {
            EXPECT_FALSE(list.contains("8.3")) << c.what;
            continue;
        }
        ASSERT_TRUE(list.contains("8.3")) << c.what;
        ASSERT_EQ(list["8.3"].archives.size(), 1u);
        EXPECT_EQ(list["8.3"].archives[0].url, *c.url) << c.what;
        EXPECT_FALSE(list["8.3"].rebuilt);
    }
    auto upper = parse_php_listing(json{{"8.2", {{"version", "8.2.9"}, {"nts-vs16-x64", build("p.zip", std::string(64, 'F'))}}}},
                                   php_arch_tag, folder);
    EXPECT_EQ(upper["8.2"].archives[0].sha256, std::string(64, 'f'));
    EXPECT_TRUE(parse_php_listing(json::array({1, 2}), php_arch_tag, folder).empty());
}

TEST(PhpListing, OnlyTheMissingPreviewLineComesFromTheTestBuilds) {
    const json releases{{"8.5", {{"version", "8.5.1"}, {"nts-vs17-x64", build("r85.zip", digest_a)}}}};
    const json qa{{"8.6", {{"version", "8.6.0RC1"}, {"nts-vs17-x64", build("q86.zip", digest_a)}}},
                  {"8.5", {{"version", "8.5.2RC1"}, {"nts-vs17-x64", build("q85.zip", digest_a)}}}};
    auto list = parse_php_listing(releases, php_arch_tag, "R/");
    add_php_previews(list, qa, php_arch_tag, "Q/");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list["8.6"].version, "8.6.0RC1");
    EXPECT_EQ(list["8.6"].archives[0].url, "Q/q86.zip");
    EXPECT_EQ(list["8.5"].archives[0].url, "R/r85.zip");
}

Build ext(std::string name, std::string version, std::vector<std::string> urls, std::string os = "linux") {
    Build b{std::move(name), std::move(version), std::move(os), "x86_64", {}};
    for (auto& url : urls) b.files.push_back({url, digest_b, 1});
    return b;
}

TEST(PhpListing, QuenlosNewestExtensionBuildsFollowTheUpstreamArchive) {
    Manifest manifest;
    manifest.builds = {
        ext("php-ext-redis", "6.2.0+php8.3", {"redis-new-1", "redis-new-2", "redis-new-3"}),
        ext("php-ext-redis", "6.1.0+php8.3", {"redis-old"}),
        ext("php-ext-apcu", "5.1.0+php8.3", {"apcu-first"}),
        ext("php-ext-apcu", "5.1.0+php8.3", {"apcu-second"}),
        ext("php-ext-pcov", "1.0.0+php8.3", {"pcov-windows"}, "windows"),
        ext("php-ext-Msgpack", "3.0.0+php8.3", {"wrong-case"}),
        ext("php-ext-grpc", "1.0.0", {"no-suffix"}),
        ext("php-ext-igbinary", "3.2.0+php8.5", {"igbinary-85"}),
    };
    PhpReleaseList list;
    list["8.3"] = {"8.3.14", {{"upstream", digest_a}}, false};
    list["8.4"] = {"8.4.1", {{"upstream84", digest_a}}, false};
    list["8.5"] = {"8.5.0", {{"upstream85", digest_a}}, false};
    add_maker_extension_archives(list, manifest);

    std::vector<std::string> urls;
    for (const auto& archive : list["8.3"].archives) urls.push_back(archive.url);
    // Table order: apcu before redis; the later of two equal apcu builds.
    EXPECT_EQ(urls, (std::vector<std::string>{"upstream", "apcu-second", "redis-new-1", "redis-new-2", "redis-new-3"}));
    EXPECT_TRUE(list["8.3"].rebuilt);
    EXPECT_EQ(list["8.4"].archives.size(), 1u);
    EXPECT_FALSE(list["8.4"].rebuilt);
    EXPECT_FALSE(list["8.5"].rebuilt) << "igbinary isn't built for 8.5";
}

TEST(PhpListing, TheArchivesTextSortsTheDigestsThatExist) {
    PhpRelease release{"8.3.1", {{"one", digest_b}, {"two", std::nullopt}, {"three", digest_a}}, false};
    EXPECT_EQ(php_archives_text(release), digest_a + "\n" + digest_b);
    EXPECT_EQ(php_archives_text(PhpRelease{"8.3.1", {{"one", std::nullopt}}, false}), "");
}

TEST(PhpProcesses, TheBaseKeyDropsOnlyTheFirstInstanceNumber) {
    const std::pair<const char*, const char*> cases[] = {
        {"php:8.3#12:debug", "php:8.3:debug"}, {"php:8.3#x", "php:8.3x"}, {"php:8.3#2#4", "php:8.3#4"},
        {"service:redis", "service:redis"},    {"php:8.3", "php:8.3"},
    };
    for (auto [key, base] : cases) EXPECT_EQ(base_process_key(key), base) << key;
}

TEST(PhpProcesses, OnlyTheLinesOwnServersAreStopped) {
    Runtime rt{2};
    supervisor::SupervisorTimes times;
    times.stop_grace = std::chrono::milliseconds(500);
    times.term_grace = std::chrono::milliseconds(200);
    times.port_wait = std::chrono::milliseconds(100);
    auto sup = std::make_shared<supervisor::Supervisor>(rt.executor(), std::make_shared<supervisor::LogBuffer>(), times);
    const std::vector<std::string> keys = {"php:8.3", "php:8.3#2", "php:8.3:debug", "php:8.3#3:debug", "php:8.2", "php:8.30"};
    auto start_all = [](std::shared_ptr<supervisor::Supervisor> sup, std::vector<std::string> keys) -> asio::awaitable<Status> {
        for (const auto& key : keys) {
            supervisor::ProcessLaunch launch;
            launch.name = key;
            launch.program = "sleep";
            launch.args = {"60"};
            if (auto started = co_await supervisor::ensure_process_running(sup, launch); !started) co_return started;
        }
        co_return Status{};
    };
    ASSERT_TRUE(rt.block_on([&] { return start_all(sup, keys); }));
    auto stop_line = [](std::shared_ptr<supervisor::Supervisor> sup) -> asio::awaitable<Status> {
        co_await stop_php_servers(sup, "8.3");
        co_return Status{};
    };
    ASSERT_TRUE(rt.block_on([&] { return stop_line(sup); }));
    for (const auto& key : keys) {
        const bool kept = key == "php:8.2" || key == "php:8.30";
        EXPECT_EQ(sup->process_status(key).kind == supervisor::ProcessStatus::Kind::running, kept) << key;
    }
    auto stop_all = [](std::shared_ptr<supervisor::Supervisor> sup) -> asio::awaitable<Status> {
        co_await supervisor::stop_all_processes(sup);
        co_return Status{};
    };
    rt.block_on([&] { return stop_all(sup); });
}

TEST(PhpStartCheck, TheRuntimeComplaintBecomesOneSentence) {
    const std::string phrase = "is not compatible with this PHP build linked with ";
    struct Case {
        std::optional<std::string_view> label;
        std::string output;
        std::optional<std::string> sentence;
    };
    const std::string tail = ". Install the latest from Microsoft, then try again.";
    const Case cases[] = {
        {"8.3", "PHP Warning: 'VCRUNTIME140.dll' 14.0 " + phrase + "14.29 and more",
         "PHP 8.3 needs a newer Microsoft Visual C++ Redistributable (14.29 or later)" + tail},
        {std::nullopt, "vcruntime140.dll " + phrase + "14.29", "This PHP needs a newer Microsoft Visual C++ Redistributable (14.29 or later)" + tail},
        {"8.4", "vcruntime140 " + phrase, "PHP 8.4 needs a newer Microsoft Visual C++ Redistributable" + tail},
        {"8.4", "vcruntime140 " + phrase + "x", "PHP 8.4 needs a newer Microsoft Visual C++ Redistributable" + tail},
        {"8.4", "vcruntime140 " + phrase + "14.44..", "PHP 8.4 needs a newer Microsoft Visual C++ Redistributable (14.44 or later)" + tail},
        {"8.4", "vcruntime140 " + phrase + "..", "PHP 8.4 needs a newer Microsoft Visual C++ Redistributable" + tail},
        {"8.4", "vcruntime140 IS NOT COMPATIBLE WITH THIS PHP BUILD LINKED WITH 14.1", std::nullopt},
        {"8.4", "msvcrt " + phrase + "14.1", std::nullopt},
        {"8.4", "vcruntime140\n" + phrase + "14.1", std::nullopt},
        {"8.4", "ok\nvcruntime140 " + phrase + "14.1\nvcruntime140 " + phrase + "14.2", "PHP 8.4 needs a newer Microsoft Visual C++ Redistributable (14.1 or later)" + tail},
    };
    for (const auto& c : cases) EXPECT_EQ(vcruntime_check(c.label, c.output), c.sentence) << c.output;
}

class PhpInstallFiles : public testing::TempFolderTest {
protected:
    std::shared_ptr<PhpState> state = std::make_shared<PhpState>(dir);

    fs::path script(const std::string& name, const std::string& body) {
        const auto path = dir / "bin" / name;
        write_file(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
};

bool has_php() { return fs::exists("/usr/bin/php8.2") && fs::exists("/usr/bin/php-cgi8.2"); }

TEST_F(PhpInstallFiles, TheStartCheckWantsAVersionLineInTime) {
    if (!has_php()) GTEST_SKIP() << "php8.2-cli is missing";
    EXPECT_TRUE(fixture::run(check_php_starts(script("php", "exec /usr/bin/php8.2 \"$@\""), "8.3")));
    // A non-zero status with the version line still passes.
    EXPECT_TRUE(fixture::run(check_php_starts(script("status", "echo 'PHP 8.3.1 (cli)'; exit 3"), "8.3")));

    struct Case {
        fs::path program;
        std::string part;
    };
    const Case cases[] = {
        {script("silent", "exit 0"), "printed no version"},
        {script("loader", "echo './php: error while loading shared libraries: libonig.so.5: cannot open' >&2; exit 127"),
         "error while loading shared libraries: libonig.so.5"},
        {dir / "bin" / "missing", "PHP 8.3 can't start on this computer"},
        {script("slow", "exec sleep 30"), "didn't answer within 0.3 seconds"},
    };
    for (const auto& c : cases) {
        const auto began = std::chrono::steady_clock::now();
        auto checked = fixture::run(check_php_starts(c.program, "8.3", std::chrono::milliseconds(300)));
        ASSERT_FALSE(checked) << c.program;
        EXPECT_EQ(checked.error().kind, downloads::InstallErrorKind::unavailable);
        EXPECT_NE(checked.error().text().find(c.part), std::string::npos) << checked.error().text();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    }
}

// Renames that fail the first `failures` times (every time when negative), counted.
struct FlakyRename {
    int failures;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    RenameFn fn() const {
        return [failures = failures, calls = calls](const fs::path& from, const fs::path& to) {
            const int call = ++*calls;
            if (failures < 0 || call <= failures) return std::make_error_code(std::errc::device_or_resource_busy);
            return rename_path(from, to);
        };
    }
};

SwapRetry quick(RenameFn rename = rename_path) {
    SwapRetry retry;
    retry.pause = std::chrono::milliseconds(1);
    retry.rename = std::move(rename);
    return retry;
}

TEST_F(PhpInstallFiles, AnUnfinishedSwapIsPutBackOnlyWhenTheLineHasNoFolder) {
    const auto v = dir / "8.3", a = dir / "8.3.old";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string version_file; // what 8.3/VERSION holds afterwards ("" none)
        bool aside_left;
    };
    const Case cases[] = {
        {"both present", [&] { write_file(v / "VERSION", "new"); write_file(a / "VERSION", "old"); }, "new", true},
        {"neither", [] {}, "", false},
        {"aside is a file", [&] { write_file(a, "x"); }, "", true},
        {"version is a file", [&] { write_file(v, "x"); write_file(a / "VERSION", "old"); }, "", true},
        {"only aside", [&] { write_file(a / "VERSION", "old"); write_file(dir / "8.3.download" / "x", ""); }, "old", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(v);
        fs::remove_all(a);
        c.make();
        ASSERT_TRUE(fixture::run(restore_unfinished_php_swap("8.3", v, a, quick()))) << c.what;
        EXPECT_EQ(fs::exists(v / "VERSION") ? read_file(v / "VERSION") : "", c.version_file) << c.what;
        EXPECT_EQ(fs::exists(a), c.aside_left) << c.what;
    }
    EXPECT_TRUE(fs::exists(dir / "8.3.download" / "x")) << "recovery never touches the staging folder";

    // Two refusals, then the rename goes through; a rename that never does leaves the aside folder.
    fs::remove_all(v);
    write_file(a / "VERSION", "old");
    FlakyRename twice{2};
    ASSERT_TRUE(fixture::run(restore_unfinished_php_swap("8.3", v, a, quick(twice.fn()))));
    EXPECT_EQ(twice.calls->load(), 3);
    EXPECT_EQ(read_file(v / "VERSION"), "old");

    fs::rename(v, a);
    FlakyRename always{-1};
    auto refused = fixture::run(restore_unfinished_php_swap("8.3", v, a, quick(always.fn())));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "PHP 8.3 is in use by another program. Close it, then try again.");
    EXPECT_EQ(always.calls->load(), 21);
    EXPECT_TRUE(fs::exists(a / "VERSION"));
}

TEST_F(PhpInstallFiles, PuttingInPlaceKeepsOrRestoresTheInstalledBuild) {
    const auto v = dir / "8.3", s = dir / "8.3.download", a = dir / "8.3.old";
    auto reset = [&](bool installed) {
        for (const auto& p : {v, s, a}) fs::remove_all(p);
        if (installed) write_file(v / "VERSION", "old");
        write_file(s / "VERSION", "new");
    };
    // Nothing installed: the staging folder simply becomes the line's folder.
    reset(false);
    ASSERT_TRUE(fixture::run(put_php_in_place("8.3", v, s, a, quick())));
    EXPECT_EQ(read_file(v / "VERSION"), "new");
    EXPECT_FALSE(fs::exists(s));
    EXPECT_FALSE(fs::exists(a));

    reset(true);
    ASSERT_TRUE(fixture::run(put_php_in_place("8.3", v, s, a, quick())));
    EXPECT_EQ(read_file(v / "VERSION"), "new");
    EXPECT_FALSE(fs::exists(a));

    // Per call: which renames fail (by the path they move from), the answer, and what is left.
    struct Case {
        const char* what;
        bool installed;
        std::function<bool(const fs::path&)> refuses;
        std::string text;
        std::string version; // VERSION of the line afterwards ("" none)
        bool staging_left;
    };
    const std::string busy = std::make_error_code(std::errc::device_or_resource_busy).message();
    const Case cases[] = {
        {"the installed build can't move aside", true, [&](const fs::path& from) { return from == v; },
         "PHP 8.3 is in use by another program. Close it, then try again.", "old", false},
        {"the new build can't move in, the old one goes back", true, [&](const fs::path& from) { return from == s; },
         v.string() + ": " + busy, "old", true},
        {"the new build can't move in, nothing was installed", false, [&](const fs::path& from) { return from == s; },
         v.string() + ": " + busy, "", true},
        {"neither move works", true, [&](const fs::path& from) { return from == s || from == a; },
         "PHP 8.3 couldn't be replaced, and the version that was installed couldn't be put back. Close any program "
         "using PHP 8.3, then install it again from Runtimes.",
         "", true},
    };
    for (const auto& c : cases) {
        reset(c.installed);
        auto rename = [refuses = c.refuses](const fs::path& from, const fs::path& to) {
            return refuses(from) ? std::make_error_code(std::errc::device_or_resource_busy) : rename_path(from, to);
        };
        auto placed = fixture::run(put_php_in_place("8.3", v, s, a, quick(rename)));
        ASSERT_FALSE(placed) << c.what;
        EXPECT_EQ(placed.error().text(), c.text) << c.what;
        EXPECT_EQ(fs::exists(v / "VERSION") ? read_file(v / "VERSION") : "", c.version) << c.what;
        EXPECT_EQ(fs::exists(s), c.staging_left) << c.what;
    }
    // The last case left the old build aside: the next look puts it back.
    ASSERT_TRUE(fixture::run(restore_unfinished_php_swap("8.3", v, a, quick())));
    EXPECT_EQ(read_file(v / "VERSION"), "old");

    EXPECT_FALSE(fixture::run(remove_dir_with_retry(dir / "nowhere", quick())));
    SwapRetry stuck = quick();
    int removes = 0;
    stuck.remove_all = [&removes](const fs::path&) {
        ++removes;
        return std::make_error_code(std::errc::device_or_resource_busy);
    };
    EXPECT_EQ(fixture::run(remove_dir_with_retry(dir / "held", stuck)), std::errc::device_or_resource_busy);
    EXPECT_EQ(removes, 21);
}

TEST_F(PhpInstallFiles, UpdatesOfferNewerVersionsAndChangedRebuiltBuilds) {
    const auto v = php_version_dir(*state, "8.4");
    PhpRelease rebuilt{"8.4.12", {{"php", digest_a}, {"ext", digest_b}}, true};
    struct Case {
        const char* what;
        std::optional<std::string> version_file, archives_file;
        PhpRelease release;
        std::optional<RuntimeUpdate> entry;
    };
    const Case cases[] = {
        {"no VERSION", std::nullopt, std::nullopt, {"8.4.13", {}, false}, std::nullopt},
        {"rebuilt, no ARCHIVES", "8.4.12", std::nullopt, rebuilt, RuntimeUpdate{"PHP", "8.4", "8.4.12", "8.4.12", true}},
        {"rebuilt, same archives", "8.4.12\n", digest_a + "\n" + digest_b + "\n", rebuilt, std::nullopt},
        {"rebuilt, archives in another order", "8.4.12", digest_b + "\n" + digest_a, rebuilt,
         RuntimeUpdate{"PHP", "8.4", "8.4.12", "8.4.12", true}},
        {"rebuilt, a digest missing", "8.4.12", std::nullopt, {"8.4.12", {{"php", digest_a}, {"ext", std::nullopt}}, true},
         std::nullopt},
        {"newer", "8.4.12", std::nullopt, {"8.4.13", {{"php", digest_a}}, true}, RuntimeUpdate{"PHP", "8.4", "8.4.12", "8.4.13", false}},
        {"older", "8.4.12", std::nullopt, {"8.4.11", {{"php", digest_a}}, false}, std::nullopt},
        {"release after its candidate", "8.5.0RC1", std::nullopt, {"8.5.0", {}, false},
         RuntimeUpdate{"PHP", "8.4", "8.5.0RC1", "8.5.0", false}},
    };
    for (const auto& c : cases) {
        fs::remove_all(v);
        fs::create_directories(v);
        if (c.version_file) write_file(v / "VERSION", *c.version_file);
        if (c.archives_file) write_file(v / "ARCHIVES", *c.archives_file);
        EXPECT_EQ(php_update_entry(*state, "8.4", c.release), c.entry) << c.what;
    }

    // The list shows VERSION, else the kept listing's version.
    fs::remove_all(v);
    write_file(php_version_dir(*state, "8.3") / "VERSION", "8.3.2");
    state->installer->releases->origin = "http://127.0.0.1:9";
    state->installer->releases->kept = PhpReleaseList{{"8.4", rebuilt}, {"8.3", {"8.3.9", {}, false}}};
    auto list = php_version_list(*state);
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[0].minor, "8.6");
    EXPECT_EQ(list[2].version, "8.4.12");
    EXPECT_FALSE(list[2].installed);
    EXPECT_EQ(list[3].version, "8.3.2");
    EXPECT_EQ(list[4].version, std::nullopt);

    // What can't be had here says so: no build listed and no packaged programs, with the
    // packages that would bring the line and the lines that are here.
    const std::string here = php_lines_here_text();
    EXPECT_EQ(list[0].unavailable,
              "PHP 8.6 isn't on this computer: it needs the packages php8.6-cli and php8.6-cgi (Debian's, or the sury "
              "repository's for lines Debian doesn't carry). Install them with `sudo apt-get install php8.6-cli "
              "php8.6-cgi`. " + here);
    EXPECT_EQ(list[2].unavailable, std::nullopt) << "listed";
    EXPECT_EQ(list[3].unavailable, std::nullopt) << "installed";
    EXPECT_EQ(list[4].unavailable, system_php_present("8.2") ? std::nullopt
                                                           : std::optional(*system_php_missing(*system_php_line("8.2")) + " " + here));
    EXPECT_EQ(list[6].unavailable.value_or("").rfind("PHP 8.0 isn't on this computer", 0), 0u) << list[6].unavailable.value_or("");
    // Until the listing is read a listed build may still bring a line; where nobody publishes
    // builds only the packages can.
    state->installer->releases->kept.reset();
    EXPECT_EQ(php_version_list(*state)[0].unavailable, std::nullopt);
    state->installer->releases->origin.clear();
    EXPECT_EQ(php_version_list(*state)[0].unavailable, list[0].unavailable);
}

asio::awaitable<downloads::InstallResult<std::shared_ptr<const Manifest>>> hand_over(Manifest manifest) {
    co_return std::make_shared<const Manifest>(std::move(manifest));
}

// Whole installs from a stand-in publisher; the builds wrap this system's PHP 8.2.
class PhpInstallRuns : public PhpInstallFiles {
protected:
    void SetUp() override {
        if (!has_php()) GTEST_SKIP() << "php8.2-cli and php8.2-cgi are missing";
        state->installer->retry = quick();
        state->installer->releases->origin = publisher.origin();
    }

    // A build archive served at /downloads/releases/<name>; returns its digest.
    std::string serve_build(const std::string& name, const std::string& php_body,
                            std::vector<fixture::TestEntry> extra = {}) {
        std::vector<fixture::TestEntry> entries = {
            {"php", "#!/bin/sh\n" + php_body + "\n", fixture::EntryType::file, 0755},
            {"php-cgi", "#!/bin/sh\nexec /usr/bin/php-cgi8.2 \"$@\"\n", fixture::EntryType::file, 0755},
        };
        entries.insert(entries.end(), extra.begin(), extra.end());
        const auto file = dir / "served" / name;
        fs::create_directories(file.parent_path());
        fixture::write_python_archive(file, name.ends_with(".zip") ? fixture::ArchiveFormat::zip
                                                                    : fixture::ArchiveFormat::tar_gz,
                                      entries);
        publisher.route("/downloads/releases/" + name, fixture::ok_reply(fixture::file_bytes(file)));
        return fixture::sha256sum(file);
    }

    std::string url(const std::string& name) const { return publisher.origin() + "/downloads/releases/" + name; }

    downloads::InstallResult<void> install(const PhpRelease& release, std::vector<float>* reports = nullptr) {
        PhpProgress progress;
        if (reports) progress = [reports](float f) { reports->push_back(f); };
        return fixture::run(install_php_version(state, "8.3", release, downloads::http_client(), progress));
    }

    fixture::Publisher publisher;
    const std::string wrapper = "exec /usr/bin/php8.2 \"$@\"";
};

TEST_F(PhpInstallRuns, AListedBuildIsCheckedUnpackedAndSwappedIn) {
    const auto php = serve_build("php-8.3.1-nts-x64.tar.gz", wrapper);
    const auto extension = serve_build("ext.zip", wrapper, {{"ext/redis.so", "so"}});
    const PhpRelease release{"8.3.1", {{url("php-8.3.1-nts-x64.tar.gz"), php}, {url("ext.zip"), extension}}, true};

    // The installed build had Xdebug; the new one brings none of its own.
    const auto v = php_version_dir(*state, "8.3");
    write_file(v / "VERSION", "8.3.0");
    write_file(xdebug_dll_path(v), "xdebug");
    std::vector<float> reports;
    auto installed = install(release, &reports);
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_TRUE(php_version_installed(*state, "8.3"));
    EXPECT_EQ(read_file(v / "VERSION"), "8.3.1");
    EXPECT_EQ(read_file(v / "ARCHIVES"), std::min(php, extension) + "\n" + std::max(php, extension));
    EXPECT_EQ(read_file(xdebug_dll_path(v)), "xdebug");
    EXPECT_EQ(read_file(v / "ext" / "redis.so"), "so");
    EXPECT_FALSE(fs::exists(v / "ext.zip"));
    const auto [staging, aside] = php_download_dir(*state, "8.3");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_TRUE(fs::exists(version_conf_d_dir(*state, "8.3") / "custom.ini"));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 1.0f);
    EXPECT_TRUE(std::ranges::is_sorted(reports));
    EXPECT_EQ(php_update_entry(*state, "8.3", release), std::nullopt) << "the installed build is the listed one";

    // An upper-case listed digest matches too.
    std::string upper = php;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(install(PhpRelease{"8.3.1", {{url("php-8.3.1-nts-x64.tar.gz"), upper}}, false}));
}

TEST_F(PhpInstallRuns, AFailedStepLeavesTheInstalledBuildAsItWas) {
    const auto good = serve_build("good.tar.gz", wrapper);
    const auto broken = serve_build("broken.tar.gz", "echo 'php: error while loading shared libraries: libfoo.so' >&2; exit 127");
    publisher.route("/downloads/releases/gone.tar.gz", fixture::status_reply(404));
    const auto v = php_version_dir(*state, "8.3");
    const auto [staging, aside] = php_download_dir(*state, "8.3");
    ASSERT_TRUE(install(PhpRelease{"8.3.1", {{url("good.tar.gz"), good}}, false}));

    struct Case {
        const char* what;
        PhpRelease release;
        std::string text;
    };
    const Case cases[] = {
        {"start check", {"8.3.2", {{url("broken.tar.gz"), broken}}, false}, "error while loading shared libraries: libfoo.so"},
        {"checksum", {"8.3.2", {{url("good.tar.gz"), digest_a}}, false},
         "checksum mismatch for " + url("good.tar.gz") + ": expected " + digest_a + ", got " + good},
        {"not found", {"8.3.2", {{url("gone.tar.gz"), digest_a}}, false}, "download failed: " + url("gone.tar.gz")},
        {"no archives", {"8.3.2", {}, false}, staging.string() + ": "},
    };
    for (const auto& c : cases) {
        auto failed = install(c.release);
        ASSERT_FALSE(failed) << c.what;
        EXPECT_NE(failed.error().text().find(c.text), std::string::npos) << c.what << ": " << failed.error().text();
        EXPECT_EQ(read_file(v / "VERSION"), "8.3.1") << c.what;
        EXPECT_TRUE(php_version_installed(*state, "8.3")) << c.what;
        EXPECT_FALSE(fs::exists(aside)) << c.what;
    }
    EXPECT_FALSE(fs::exists(staging / "broken.tar.part"));
}

TEST_F(PhpInstallRuns, TheListingIsReadOnceAndTheMissingLineHasNoBuild) {
    const auto php = serve_build("php-8.3.1.zip", wrapper);
    json listing{{"8.3", {{"version", "8.3.1"}, {"nts-vs17-x64", build("php-8.3.1.zip", php)}}}};
    publisher.route("/downloads/releases/releases.json", fixture::ok_reply(listing.dump()));
    publisher.route("/downloads/qa/releases.json", fixture::status_reply(500));
    int builds_asked = 0;
    Manifest manifest;
    manifest.builds = {ext("php-ext-redis", "6.2.0+php8.3", {url("ext.zip")})};
    state->installer->releases->builds_list = [&builds_asked, manifest] {
        ++builds_asked;
        return hand_over(manifest);
    };

    auto first = fixture::run(fetch_php_releases(state->installer->releases, downloads::http_client()));
    ASSERT_TRUE(first) << first.error().text();
    auto second = fixture::run(fetch_php_releases(state->installer->releases, downloads::http_client()));
    ASSERT_TRUE(second);
    EXPECT_EQ(publisher.requests_for("/downloads/releases/releases.json").size(), 1u);
    EXPECT_EQ(publisher.requests_for("/downloads/qa/releases.json").size(), 1u);
    EXPECT_EQ(builds_asked, 1);
    ASSERT_EQ((*second)["8.3"].archives.size(), 2u);
    EXPECT_TRUE((*second)["8.3"].rebuilt);

    // Only the listing's own archive for this install: the extension archive isn't served.
    forget_php_releases(*state->installer->releases);
    state->installer->releases->builds_list = nullptr;
    auto installed = fixture::run(install_listed_php(state, "8.3", {}));
    ASSERT_TRUE(installed) << installed.error().text();
    EXPECT_EQ(read_file(php_version_dir(*state, "8.3") / "VERSION"), "8.3.1");
    auto missing = fixture::run(install_listed_php(state, "8.4", {}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No PHP 8.4 build for linux/x86_64");

    // A listing that can't be read fails with its address, and isn't kept.
    forget_php_releases(*state->installer->releases);
    publisher.route("/downloads/releases/releases.json", fixture::ok_reply("not json"));
    auto unreadable = fixture::run(fetch_php_releases(state->installer->releases, downloads::http_client()));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().text(),
              "download failed: " + publisher.origin() + "/downloads/releases/releases.json: the answer isn't JSON");
    EXPECT_FALSE(kept_php_releases(*state->installer->releases));
}

TEST_F(PhpInstallRuns, OnlyAChangedRebuiltBuildOfTheInstalledVersionIsReplaced) {
    const auto php = serve_build("php-8.3.1.zip", wrapper);
    const auto extension = serve_build("ext.tar.gz", wrapper, {{"ext/apcu.so", "so"}});
    json listing{{"8.3", {{"version", "8.3.1"}, {"nts-vs17-x64", build("php-8.3.1.zip", php)}}}};
    publisher.route("/downloads/releases/releases.json", fixture::ok_reply(listing.dump()));
    publisher.route("/downloads/qa/releases.json", fixture::ok_reply("{}"));
    Manifest manifest;
    manifest.builds = {ext("php-ext-apcu", "5.1.0+php8.3", {url("ext.tar.gz")})};
    manifest.builds[0].files[0].sha256 = extension;
    state->installer->releases->builds_list = [manifest] { return hand_over(manifest); };

    // Nothing installed: no request at all.
    auto none = fixture::run(replace_with_rebuilt_php(state));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(publisher.requests().empty());

    ASSERT_TRUE(install(PhpRelease{"8.3.1", {{url("php-8.3.1.zip"), php}}, false}));
    auto replaced = fixture::run(replace_with_rebuilt_php(state));
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_EQ(*replaced, std::vector<std::string>{"8.3"});
    EXPECT_TRUE(fs::exists(php_version_dir(*state, "8.3") / "ext" / "apcu.so"));
    auto again = fixture::run(replace_with_rebuilt_php(state));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty()) << "ARCHIVES now names the rebuilt build's archives";
}

} // namespace
} // namespace wyvel::runtimes::php
