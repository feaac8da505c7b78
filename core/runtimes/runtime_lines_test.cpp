// Go, Ruby and Python lines, the lines this system's packages provide, the exact versions read
// back from disk, and the PATH folders a site gets.
#include "core/config/config.hpp"
#include "core/config/site_settings.hpp"
#include "core/runtimes/installers/github_tool.hpp"
#include "core/runtimes/installers/go.hpp"
#include "core/runtimes/installed_versions.hpp"
#include "core/runtimes/installers/node.hpp"
#include "core/runtimes/project_versions.hpp"
#include "core/runtimes/installers/python.hpp"
#include "core/runtimes/installers/ruby.hpp"
#include "core/runtimes/runtime_views.hpp"
#include "core/runtimes/site_runtime_path.hpp"
#include "core/runtimes/system_runtimes.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/sites/site.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_archives.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>
#include <stop_token>
#include <thread>

namespace wyvel::runtimes {
namespace {

namespace fs = std::filesystem;
using wyvel::testing::ArchiveFormat;
using wyvel::testing::EntryType;
using wyvel::testing::ok_reply;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

void write_program(const fs::path& path, std::string_view text) {
    write_file(path, text);
    fs::permissions(path, fs::perms(0755));
}

TEST(GoFeed, FirstStableArchiveOfTheLine) {
    auto feed = nlohmann::json::parse(R"([
      {"version":"go1.25rc2","stable":false,"files":[{"os":"linux","arch":"amd64","kind":"archive","filename":"rc.tar.gz","sha256":"a"}]},
      {"version":"go1.250","stable":true,"files":[{"os":"linux","arch":"amd64","kind":"archive","filename":"wrong.tar.gz","sha256":"a"}]},
      {"version":"go1.25.3","stable":true,"files":[
        {"os":"linux","arch":"amd64","kind":"installer","filename":"go.pkg","sha256":"a"},
        {"os":"linux","arch":"amd64","kind":"archive","filename":"no-digest.tar.gz"},
        {"os":"linux","arch":"amd64","kind":"archive","filename":"go1.25.3.linux-amd64.tar.gz","sha256":"b"}]},
      {"version":"go1.24","stable":true,"files":[{"os":"linux","arch":"amd64","kind":"archive","filename":"go1.24.linux-amd64.tar.gz","sha256":"c"}]}
    ])");
    auto file = go_versions_feed(feed, "1.25", "linux", "amd64");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename, "go1.25.3.linux-amd64.tar.gz");
    EXPECT_EQ(file->sha256, "b");
    EXPECT_EQ(go_versions_feed(feed, "1.24", "linux", "amd64")->filename, "go1.24.linux-amd64.tar.gz");
    EXPECT_FALSE(go_versions_feed(feed, "1.2", "linux", "amd64"));
    EXPECT_FALSE(go_versions_feed(feed, "1.27", "linux", "amd64"));
    EXPECT_FALSE(go_versions_feed(feed, "1.25", "windows", "amd64"));
    EXPECT_FALSE(go_versions_feed(nlohmann::json::object(), "1.25", "linux", "amd64"));
}

TEST(RubyBuilds, NewestBuildOfTheLineByNumbers) {
    auto build = [](std::string version, std::string arch = "x86_64") {
        return Build{"ruby", std::move(version), "linux", std::move(arch), {}};
    };
    struct Case {
        std::vector<Build> builds;
        const char* line;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{build("3.4.1"), build("3.4.7"), build("3.3.9")}, "3.4", "3.4.7"},
        {{build("3.4.10"), build("3.4.9")}, "3.4", "3.4.10"},
        {{build("3.4"), build("3.4.0")}, "3.4", "3.4.0"},
        {{build(" ruby-3.4.2 ")}, "3.4", " ruby-3.4.2 "},
        {{build("3.4.1", "aarch64")}, "3.4", std::nullopt},
        {{Build{"node", "3.4.1", "linux", "x86_64", {}}}, "3.4", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = ruby_versions(c.builds, c.line, "linux", "x86_64");
        EXPECT_EQ(got ? std::optional(got->version) : std::nullopt, c.chosen) << c.builds.front().version;
    }
}

TEST(InstalledPythons, OnlyPlainCPythonReleasesFirstOfEachLine) {
    auto got = parse_installed_pythons(R"([
      {"key":"cpython-3.13.1-linux","implementation":"cpython","version":"3.13.1"},
      {"key":"cpython-3.13.0-linux","implementation":"cpython","version":"3.13.0"},
      {"key":"cpython-3.14.0-freethreaded","implementation":"cpython","version":"3.14.0"},
      {"implementation":"cpython","version":"3.15.0a2"},
      {"implementation":"CPython","version":"3.12.1"},
      {"implementation":"pypy","version":"3.10.1"},
      {"implementation":"cpython","version":"3"},
      {"implementation":"cpython","version":"3.11.9"},
      7
    ])");
    EXPECT_EQ(got, (InstalledPythons{{"3", "3"}, {"3.11", "3.11.9"}, {"3.13", "3.13.1"}}));
    EXPECT_TRUE(parse_installed_pythons("{}").empty());
    EXPECT_TRUE(parse_installed_pythons("").empty());
}

class RuntimeLines : public wyvel::testing::TempFolderTest {
protected:
    fs::path runtimes() const { return dir / "runtimes"; }
};

TEST_F(RuntimeLines, UvListingIsReadWhateverItsStatus) {
    const auto uv = dir / "uv";
    write_program(uv, "#!/bin/sh\n[ \"$*\" = 'python list --only-installed --output-format json' ] || exit 3\n"
                      "echo '[{\"implementation\":\"cpython\",\"version\":\"3.12.4\"}]'\nexit 2\n");
    EXPECT_EQ(list_installed_pythons(uv, "/usr/bin:/bin"), (InstalledPythons{{"3.12", "3.12.4"}}));
    EXPECT_TRUE(list_installed_pythons(dir / "no-uv", "/usr/bin:/bin").empty());

    // A hung uv ends when the daemon stops, not at the listing's time limit.
    const auto hung = dir / "hung-uv";
    write_program(hung, "#!/bin/sh\nsleep 30\n");
    std::stop_source stopping;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopping.request_stop();
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(list_installed_pythons(hung, "/usr/bin:/bin", stopping.get_token()).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
}

TEST_F(RuntimeLines, ExactVersionsReadBackFromDisk) {
    const auto r = runtimes();
    write_program(r / "node" / "22" / "node-v22.11.0-linux-x64" / "bin" / "node", "");
    write_program(r / "node" / "21" / "node", "");
    write_program(r / "go" / "1.26" / "go" / "bin" / "go", "");
    write_file(r / "go" / "1.26" / "go" / "VERSION", "go1.26.1\r\ntime 2025\n");
    write_program(r / "go" / "1.25" / "go" / "bin" / "go", "");
    write_file(r / "go" / "1.25" / "go" / "VERSION", "1.25.0\n");
    write_file(r / "ruby" / "3.4" / "VERSION", "3.4.7\n");
    write_file(r / "ruby" / "3.3" / "VERSION", " \n ");

    EXPECT_EQ(installed_node_versions(r, "22"), "22.11.0");
    EXPECT_EQ(installed_node_versions(r, "21"), std::nullopt);
    EXPECT_EQ(installed_node_versions(r, "20"), std::nullopt);
    EXPECT_EQ(go_version_installed(r, "1.26"), "1.26.1");
    EXPECT_EQ(go_version_installed(r, "1.25"), std::nullopt);
    EXPECT_EQ(ruby_version_installed(r, "3.4"), "3.4.7");
    EXPECT_EQ(ruby_version_installed(r, "3.3"), std::nullopt);
}

// A stand-in system: programs under `dir/root` and a package list in place of dpkg.
class SystemLines : public RuntimeLines {
protected:
    void SetUp() override {
        const auto root = dir / "root";
        write_program(root / "usr/bin/node", "#!/bin/sh\necho v18.19.0\n");
        write_program(root / "usr/bin/npm", "");
        write_program(root / "usr/lib/go-1.19/bin/go", "");
        write_file(root / "usr/lib/go-1.19/VERSION", "go1.19.8\ntime\n");
        write_program(root / "usr/bin/ruby3.1", "");
        write_program(root / "usr/bin/python3.11", "");
        write_program(root / "usr/bin/composer", "");
        source_.root = root;
        source_.query = [this](std::span<const std::string_view> names) -> Result<std::map<std::string, std::string, std::less<>>> {
            ++queries_;
            std::map<std::string, std::string, std::less<>> out;
            for (auto name : names)
                if (auto it = packages_.find(name); it != packages_.end()) out.emplace(std::string(name), it->second);
            return out;
        };
    }

    std::map<std::string, std::string, std::less<>> packages_{
        {"nodejs", "18.19.0+dfsg-6~deb12u2"}, {"golang-go", "2:1.19~1"}, {"golang-1.19-go", "1.19.8-2+deb12u1"},
        {"ruby", "1:3.1"}, {"ruby3.1", "3.1.2-7+deb12u1"}, {"python3", "3.11.2-1+b1"}, {"composer", "2.5.5-1"}};
    SystemSource source_;
    int queries_ = 0;
};

TEST_F(SystemLines, PackagesGiveLinesThatLinkInPlace) {
    auto lines = probe_system_lines(source_);
    ASSERT_TRUE(lines) << lines.error().message();
    std::vector<std::tuple<std::string, std::string, std::string>> seen;
    for (const auto& line : *lines) seen.emplace_back(line.name, line.line, line.exact);
    EXPECT_EQ(seen, (decltype(seen){{"Node", "18", "18.19.0"}, {"Go", "1.19", "1.19.8"}, {"Ruby", "3.1", "3.1.2"},
                                    {"Python", "3.11", "3.11.2"}}));

    const auto r = runtimes();
    for (const auto& line : *lines) {
        EXPECT_FALSE(system_line_installed(r, line) && fs::exists(system_line_folder(r, line))) << line.name;
        auto linked = link_system_line(line, r, source_);
        ASSERT_TRUE(linked) << linked.error().text();
        EXPECT_TRUE(system_line_installed(r, line)) << line.name;
        EXPECT_FALSE(fs::exists(partial_folder(system_line_folder(r, line))));
    }
    // The readers the rest of the daemon uses see the linked lines as installed, with their versions.
    auto node = node_install_dir(r, "18");
    ASSERT_TRUE(node);
    EXPECT_EQ(wyvel::testing::shell((*node / "node").string()), "v18.19.0\n");
    EXPECT_TRUE(fs::is_symlink(*node / "npm"));
    EXPECT_FALSE(fs::exists(*node / "npx")); // not packaged here: left out, not a dangling link
    EXPECT_EQ(installed_node_versions(r, "18"), "18.19.0");
    EXPECT_TRUE(go_install_dir(r, "1.19"));
    EXPECT_EQ(go_version_installed(r, "1.19"), "1.19.8");
    EXPECT_TRUE(ruby_exe_path(r, "3.1"));
    EXPECT_EQ(ruby_version_installed(r, "3.1"), "3.1.2");
    EXPECT_TRUE(fs::exists(r / "python" / "3.11" / "bin" / "python3"));

    // Linking again replaces the folder rather than failing on the links already there.
    ASSERT_TRUE(link_system_line((*lines)[0], r, source_));

    auto composer = link_system_composer(dir / "bin", source_);
    ASSERT_TRUE(composer && *composer);
    EXPECT_EQ(fs::read_symlink(dir / "bin" / "composer.phar"), dir / "root" / "usr/bin/composer");
}

TEST_F(SystemLines, RemovedPackageOrProgramIsNamed) {
    auto lines = probe_system_lines(source_);
    ASSERT_TRUE(lines);
    const auto node = (*lines)[0];
    const auto go = (*lines)[1];

    packages_.erase("nodejs");
    auto removed = link_system_line(node, runtimes(), source_);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(),
              "Node 18 needs the package nodejs, which isn't installed. Install it with `sudo apt-get install nodejs`.");
    EXPECT_FALSE(fs::exists(runtimes() / "node" / "18"));

    fs::remove_all(dir / "root" / "usr/lib/go-1.19");
    auto broken = link_system_line(go, runtimes(), source_);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text(), "Go 1.19 can't be installed: " + (dir / "root" / "usr/lib/go-1.19").string() +
                                         " is missing. Reinstall its package with `sudo apt-get install --reinstall "
                                         "golang-go`.");
    EXPECT_FALSE(fs::exists(runtimes() / "go" / "1.19"));

    // No packages at all: no lines, and only one question asked.
    packages_.clear();
    queries_ = 0;
    auto none = probe_system_lines(source_);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(queries_, 1);
    auto composer = link_system_composer(dir / "bin", source_);
    ASSERT_TRUE(composer);
    EXPECT_FALSE(*composer);
}

class LineInstallers : public RuntimeLines {
protected:
    void SetUp() override {
        context_.runtimes_dir = runtimes();
        context_.origins.go = server_.origin();
        context_.client.read_timeout = std::chrono::seconds(5);
        context_.progress = [this](float fraction) { fractions_.push_back(fraction); };
    }

    std::string serve_archive(const std::string& target, const std::string& name, ArchiveFormat format,
                              std::vector<wyvel::testing::TestEntry> entries) {
        const auto path = dir / name;
        wyvel::testing::write_python_archive(path, format, entries);
        server_.route(target, ok_reply(wyvel::testing::file_bytes(path)));
        return wyvel::testing::sha256sum(path);
    }

    wyvel::testing::Publisher server_;
    InstallContext context_;
    std::vector<float> fractions_;
};

TEST_F(LineInstallers, GoFromTheFeedWithItsDigest) {
    const std::string name = "go1.25.3.linux-amd64.tar.gz";
    const auto digest = serve_archive("/dl/" + name, name, ArchiveFormat::tar_gz,
                                      {{"go/bin/go", "#!/bin/sh\necho go1.25.3\n", EntryType::file, 0755},
                                       {"go/VERSION", "go1.25.3\ntime x\n", EntryType::file, 0644}});
    auto feed = [&](const std::string& sha) {
        return R"([{"version":"go1.25.3","stable":true,"files":[{"os":"linux","arch":"amd64","kind":"archive","filename":")" +
               name + R"(","sha256":")" + sha + R"("}]}])";
    };
    // Upper-case digests still match; a wrong one refuses and keeps nothing.
    server_.route("/dl/?mode=json&include=all", ok_reply(feed(std::string(64, 'C'))));
    auto wrong = wyvel::testing::run(install_go(context_, "1.25"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, downloads::InstallErrorKind::checksum);
    EXPECT_FALSE(fs::exists(go_runtimes_dir(runtimes(), "1.25")));

    std::string upper = digest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    server_.route("/dl/?mode=json&include=all", ok_reply(feed(upper)));
    auto bin = wyvel::testing::run(install_go(context_, "1.25"));
    ASSERT_TRUE(bin) << bin.error().text();
    EXPECT_EQ(wyvel::testing::shell((*bin / "go").string()), "go1.25.3\n");
    EXPECT_EQ(go_version_installed(runtimes(), "1.25"), "1.25.3");
    EXPECT_FALSE(fs::exists(runtimes() / "go" / "1.25" / name));
    EXPECT_EQ(fractions_.back(), 1.0f);

    // Installed: no request at all. Not in the feed: the sentence that says so.
    server_.forget_requests();
    ASSERT_TRUE(wyvel::testing::run(install_go(context_, "1.25")));
    EXPECT_TRUE(server_.requests().empty());
    auto missing = wyvel::testing::run(install_go(context_, "1.27"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Go 1.27 isn't published");
    server_.route("/dl/?mode=json&include=all", ok_reply("<html>busy</html>"));
    auto html = wyvel::testing::run(install_go(context_, "1.24"));
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().kind, downloads::InstallErrorKind::http);
}

TEST_F(LineInstallers, RubyFromTheBuildsListInOneFolder) {
    const auto first = serve_archive("/ruby/a.tar.gz", "a.tar.gz", ArchiveFormat::tar_gz,
                                     {{"ruby/bin/ruby", "#!/bin/sh\necho ruby 3.4.7\n", EntryType::file, 0755}});
    const auto second = serve_archive("/ruby/b.zip", "b.zip", ArchiveFormat::zip,
                                      {{"ruby/lib/extra.rb", "# more\n", EntryType::file, 0644}});
    auto manifest = std::make_shared<Manifest>();
    manifest->version = 1;
    manifest->builds.push_back({"ruby", "3.4.7", "linux", "x86_64",
                                {{server_.origin() + "/ruby/a.tar.gz", first, 1}, {server_.origin() + "/ruby/b.zip", second, 1}}});
    context_.manifest = manifest;

    auto bin = wyvel::testing::run(install_ruby(context_, "3.4"));
    ASSERT_TRUE(bin) << bin.error().text();
    EXPECT_EQ(wyvel::testing::shell((*bin / "ruby").string()), "ruby 3.4.7\n");
    EXPECT_TRUE(fs::exists(runtimes() / "ruby" / "3.4" / "ruby" / "lib" / "extra.rb"));
    EXPECT_EQ(read_file(runtimes() / "ruby" / "3.4" / "VERSION"), "3.4.7");
    EXPECT_FALSE(fs::exists(runtimes() / "ruby" / "3.4" / "ruby-0"));
    EXPECT_EQ(std::count(fractions_.begin(), fractions_.end(), 1.0f), 2);

    // The same build again isn't downloaded again: a running server keeps its Ruby.
    server_.forget_requests();
    ASSERT_TRUE(wyvel::testing::run(install_ruby(context_, "3.4")));
    EXPECT_TRUE(server_.requests().empty());

    // A newer build whose second file is wrong leaves the installed one alone.
    serve_archive("/ruby/c.zip", "c.zip", ArchiveFormat::zip, {{"ruby/lib/other.rb", "# other\n", EntryType::file, 0644}});
    manifest->builds.push_back({"ruby", "3.4.8", "linux", "x86_64",
                                {{server_.origin() + "/ruby/a.tar.gz", first, 1},
                                 {server_.origin() + "/ruby/c.zip", std::string(64, '0'), 1}}});
    auto wrong = wyvel::testing::run(install_ruby(context_, "3.4"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, downloads::InstallErrorKind::checksum);
    EXPECT_EQ(ruby_version_installed(runtimes(), "3.4"), "3.4.7");

    auto none = wyvel::testing::run(install_ruby(context_, "3.2"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "Quenlo has no Ruby 3.2 build for this computer yet");
}

class SitePath : public RuntimeLines {
protected:
    sites::Site site(sites::SiteKind kind) {
        sites::Site s;
        s.name = "shop";
        s.folder = dir / "shop";
        fs::create_directories(s.folder);
        s.kind = std::move(kind);
        return s;
    }
    config::Config config_;
};

TEST_F(SitePath, PinnedAndInstalledLinesComeFirst) {
    const auto r = runtimes();
    const auto bin = (dir / "bin").string();
    write_program(r / "node" / "20" / "bin" / "node", "");
    write_program(r / "go" / "1.19" / "go" / "bin" / "go", "");
    write_program(r / "ruby" / "3.1" / "ruby" / "bin" / "ruby", "");
    write_program(r / "frankenphp" / "bin" / "frankenphp", "");

    auto static_site = site(sites::static_kind("Static", ".", false));
    EXPECT_EQ(site_runtime_path(dir, config_, static_site), std::vector<std::string>{bin});
    config_.node_version = "20";
    EXPECT_EQ(site_runtime_path(dir, config_, static_site),
              (std::vector<std::string>{(r / "node" / "20" / "bin").string(), bin}));
    // A pin of a line that isn't installed gives no entry.
    static_site.settings->node_version = "22";
    EXPECT_EQ(site_runtime_path(dir, config_, static_site), std::vector<std::string>{bin});
    config_.node_version.reset();

    // PHP's folder is given before its version is installed; .nvmrc names the Node major.
    auto php = site(sites::php_kind("Laravel", "public"));
    php.settings->runtime_version = "8.4";
    write_file(php.folder / ".nvmrc", "v20.11.1\n");
    EXPECT_EQ(site_runtime_path(dir, config_, php),
              (std::vector<std::string>{(r / "php" / "8.4").string(), (r / "node" / "20" / "bin").string(), bin}));
    fs::remove(php.folder / ".nvmrc");

    auto go = site(sites::command_kind("Go", "go run ."));
    go.settings->runtime_version = "1.19";
    EXPECT_EQ(site_runtime_path(dir, config_, go), (std::vector<std::string>{(r / "go" / "1.19" / "go" / "bin").string(), bin}));

    auto rails = site(sites::command_kind("Rails", "bin/rails server"));
    rails.settings->runtime_version = "3.1";
    EXPECT_EQ(site_runtime_path(dir, config_, rails),
              (std::vector<std::string>{(r / "ruby" / "3.1" / "ruby" / "bin").string(), bin}));

    auto octane = site(sites::command_kind("Laravel Octane", "php artisan octane:start --server=frankenphp"));
    config_.php_version = "8.3";
    EXPECT_EQ(site_runtime_path(dir, config_, octane),
              (std::vector<std::string>{(r / "php" / "8.3").string(), (r / "frankenphp" / "bin").string(), bin}));

    EXPECT_EQ(path_value({"/a", "/b"}, "/usr/bin:/bin"), "/a:/b:/usr/bin:/bin");
}

TEST_F(SitePath, NodeMajorFromTheFirstFileThatNamesOne) {
    struct Case {
        std::optional<std::string> nvmrc;
        std::optional<std::string> node_version;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {" v20.11.0\n", "18", "20"},
        {"lts/iron\n", "18.2", "18"},
        {"vv18", std::nullopt, "18"},
        {"22", std::nullopt, "22"},
        {std::nullopt, "v21.1", "21"},
        {"", "node", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto folder = site(sites::static_kind("Static", ".", false)).folder;
        fs::remove(folder / ".nvmrc");
        fs::remove(folder / ".node-version");
        if (c.nvmrc) write_file(folder / ".nvmrc", *c.nvmrc);
        if (c.node_version) write_file(folder / ".node-version", *c.node_version);
        EXPECT_EQ(node_version_file(folder), c.expected) << c.nvmrc.value_or("-") << " / " << c.node_version.value_or("-");
    }
}

TEST_F(SitePath, ExtraToolOfAnAppSite) {
    struct Case {
        sites::SiteKind kind;
        bool bun_lock;
        const GitHubTool* expected;
    };
    const Case cases[] = {
        {sites::command_kind("Laravel Octane", "php artisan octane:start --server=frankenphp"), false, &frankenphp_tool},
        {sites::command_kind("Laravel Octane", "php artisan octane:start --server=swoole"), true, nullptr},
        {sites::command_kind("Deno", "deno task dev"), false, &deno_tool},
        {sites::command_kind("Node", "deno run main.ts"), false, &deno_tool},
        {sites::command_kind("Node", "npm run dev"), true, &bun_tool},
        {sites::command_kind("Node", "bun run dev"), false, &bun_tool},
        {sites::command_kind("Node", "npm run dev"), false, nullptr},
        {sites::static_kind("Static", ".", false), true, nullptr},
    };
    for (const auto& c : cases) {
        auto s = site(c.kind);
        fs::remove(s.folder / "bun.lock");
        if (c.bun_lock) write_file(s.folder / "bun.lock", "");
        EXPECT_EQ(site_process_runtime(s), c.expected) << c.kind.framework << ": " << c.kind.command;
    }
}

TEST(RuntimeViews, MembersInOrderAndLeftOutUnlessTheyApply) {
    RuntimeVersion bare;
    bare.name = "PHP";
    bare.version = "8.4";
    EXPECT_EQ(runtime_version_json(bare).dump(), R"({"name":"PHP","version":"8.4","installed":false,"isDefault":false})");

    RuntimeVersion full = bare;
    full.version = "8.6";
    full.installed = full.is_default = full.end_of_life = full.preview = true;
    full.progress = 0.5f;
    full.exact = "8.6.0alpha1";
    full.xdebug = false;
    full.xdebug_status = "Downloading";
    full.unavailable = "No PHP 8.6 build for linux/x86_64";
    full.conf_dir = "/c";
    EXPECT_EQ(runtime_version_json(full).dump(),
              R"({"name":"PHP","version":"8.6","installed":true,"isDefault":true,"progress":0.5,"exact":"8.6.0alpha1",)"
              R"("xdebug":false,"xdebugStatus":"Downloading","endOfLife":true,"preview":true,)"
              R"("unavailable":"No PHP 8.6 build for linux/x86_64","confDir":"/c"})");
    for (float odd : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        bare.progress = odd;
        EXPECT_EQ(runtime_version_json(bare)["progress"], nullptr);
    }
}

} // namespace
} // namespace wyvel::runtimes
