#include "core/runtimes/installers/cloudflared.hpp"
#include "core/runtimes/installers/composer.hpp"
#include "core/runtimes/installers/github_tool.hpp"
#include "core/runtimes/installers/node.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "tests/support/oracles.hpp"
#include "tests/support/publisher.hpp"
#include "tests/support/test_archives.hpp"

#include <gtest/gtest.h>

namespace wyvel::runtimes {
namespace {

using wyvel::testing::read_file;
using wyvel::testing::write_file;

namespace fs = std::filesystem;
using wyvel::testing::ArchiveFormat;
using wyvel::testing::EntryType;
using wyvel::testing::ok_reply;
using wyvel::testing::Publisher;
using wyvel::testing::TestEntry;

class InstallersTest : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        context_.runtimes_dir = dir / "runtimes";
        context_.origins.node = server_.origin() + "/node";
        context_.origins.github = server_.origin() + "/gh";
        context_.origins.github_api = server_.origin() + "/api";
        context_.client = downloads::HttpClient{};
        context_.client.read_timeout = std::chrono::seconds(5);
        context_.progress = [this](float fraction) { fractions_.push_back(fraction); };
        context_.unverified = [this](const std::string& url) { unverified_.push_back(url); };
    }

    // Serves an archive written by `write` and returns its digest as sha256sum gives it.
    template <class Write>
    std::string serve_file(const std::string& target, const std::string& name, Write write) {
        const auto path = dir / name;
        write(path);
        server_.route(target, ok_reply(wyvel::testing::file_bytes(path)));
        return wyvel::testing::sha256sum(path);
    }

    void serve_release(const std::string& repo, const std::string& tag, const std::string& asset,
                       const std::string& digest) {
        server_.route("/api/repos/" + repo + "/releases/latest",
                      ok_reply(R"({"tag_name":")" + tag + R"(","assets":[{"name":")" + asset +
                               (digest.empty() ? std::string(R"("}]})") : R"(","digest":"sha256:)" + digest + R"("}]})")));
        server_.route("/api/repos/" + repo + "/releases/tags/" + tag,
                      ok_reply(R"({"tag_name":")" + tag + R"(","assets":[{"name":")" + asset +
                               (digest.empty() ? std::string(R"("}]})") : R"(","digest":"sha256:)" + digest + R"("}]})")));
    }

    Publisher server_;
    InstallContext context_;
    std::vector<float> fractions_;
    std::vector<std::string> unverified_;
};

TEST(AssetNames, OnlyTheExactPairsHaveAnAsset) {
    EXPECT_EQ(frankenphp_tool.asset("linux", "x86_64"), "frankenphp-linux-x86_64");
    EXPECT_EQ(frankenphp_tool.asset("windows", "aarch64"), std::nullopt);
    EXPECT_EQ(bun_tool.asset("windows", "aarch64"), "bun-windows-aarch64.zip");
    EXPECT_EQ(bun_tool.asset("linux", "x86_64"), "bun-linux-x64.zip");
    EXPECT_EQ(deno_tool.asset("linux", "x86_64"), "deno-x86_64-unknown-linux-gnu.zip");
    EXPECT_EQ(deno_tool.asset("macos", "aarch64"), "deno-aarch64-apple-darwin.zip");
    for (const GitHubTool* tool : {&frankenphp_tool, &deno_tool, &bun_tool})
        for (auto [system, processor] : {std::pair{"Windows", "x86_64"}, {"darwin", "aarch64"}, {"linux", "arm64"},
                                         {"linux", "amd64"}, {"linux", "x86_64 "}})
            EXPECT_EQ(tool->asset(system, processor), std::nullopt) << tool->name << " " << system << " " << processor;
    EXPECT_EQ(&github_tool_named("Deno"), &deno_tool);
    EXPECT_EQ(&github_tool_named("Bun"), &bun_tool);
    EXPECT_EQ(&github_tool_named("anything"), &frankenphp_tool);
}

TEST_F(InstallersTest, DenoAndBunComeFromTheirLatestRelease) {
    const auto deno_digest = serve_file("/gh/denoland/deno/releases/download/v2.1.4/deno-x86_64-unknown-linux-gnu.zip",
                                        "deno.zip", [](const fs::path& p) {
                                            wyvel::testing::write_python_archive(p, ArchiveFormat::zip,
                                                                                 {{"deno", "#!/bin/sh\necho deno\n", EntryType::file, 0755}});
                                        });
    serve_release("denoland/deno", "v2.1.4", "deno-x86_64-unknown-linux-gnu.zip", deno_digest);
    // Bun keeps its program one folder down.
    const auto bun_digest = serve_file("/gh/oven-sh/bun/releases/download/bun-v1.2.3/bun-linux-x64.zip", "bun.zip",
                                       [](const fs::path& p) {
                                           wyvel::testing::write_python_archive(
                                               p, ArchiveFormat::zip,
                                               {{"bun-linux-x64/bun", "#!/bin/sh\necho bun\n", EntryType::file, 04755}});
                                       });
    serve_release("oven-sh/bun", "bun-v1.2.3", "bun-linux-x64.zip", bun_digest);

    for (const GitHubTool* tool : {&deno_tool, &bun_tool}) {
        auto bin = wyvel::testing::run(install_github_tool(context_, tool));
        ASSERT_TRUE(bin) << bin.error().text();
        const auto program = *bin / tool->program;
        EXPECT_EQ(wyvel::testing::shell(program.string()), std::string(tool->dir) + "\n");
        // Set-id bits never survive.
        EXPECT_EQ(fs::status(program).permissions() & fs::perms(07777), fs::perms(0755));
        EXPECT_FALSE(fs::exists(partial_folder(bin->parent_path())));
        EXPECT_FALSE(fs::exists(bin->parent_path() / "unpacked"));
    }
    EXPECT_EQ(read_file(context_.runtimes_dir / "deno" / "VERSION"), "2.1.4");
    EXPECT_EQ(read_file(context_.runtimes_dir / "bun" / "VERSION"), "1.2.3");
    EXPECT_TRUE(unverified_.empty());
    ASSERT_FALSE(fractions_.empty());
    EXPECT_EQ(fractions_.back(), 1.0f);
    EXPECT_LE(fractions_.size(), 2u * 101u);

    // The release record is asked for with our user agent; the digest lookup with GitHub's accept header.
    auto release = server_.requests_for("/api/repos/denoland/deno/releases/latest");
    ASSERT_FALSE(release.empty());
    EXPECT_TRUE(release[0].user_agent.starts_with("Quenlo/")) << release[0].user_agent;
    auto lookups = server_.requests_for("/api/repos/denoland/deno/releases/tags/v2.1.4");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].accept, "application/vnd.github+json");

    // Installed: no request at all.
    server_.forget_requests();
    ASSERT_TRUE(wyvel::testing::run(install_github_tool(context_, &deno_tool)));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InstallersTest, ReleaseFaultsHaveTheirSentences) {
    struct Case {
        const char* body;
        const char* text;
    };
    const Case cases[] = {
        {R"({"name":"x"})", "Deno has no published release"},
        {R"({"tag_name":null})", "Deno has no published release"},
        {R"({"tag_name":7})", "Deno has no published release"},
        {"<html>rate limited</html>", "download failed: "},
    };
    for (const auto& c : cases) {
        server_.route("/api/repos/denoland/deno/releases/latest", ok_reply(c.body));
        auto got = wyvel::testing::run(install_github_tool(context_, &deno_tool));
        ASSERT_FALSE(got) << c.body;
        EXPECT_TRUE(got.error().text().starts_with(c.text)) << got.error().text();
    }
}

TEST_F(InstallersTest, ZipLeadingOutsideFailsAndWritesNothingThere) {
    const auto digest = serve_file("/gh/oven-sh/bun/releases/download/bun-v1.2.3/bun-linux-x64.zip", "evil.zip",
                                   [](const fs::path& p) {
                                       wyvel::testing::write_python_archive(
                                           p, ArchiveFormat::zip, {{"bun", "x", EntryType::file, 0755}, {"../evil", "gotcha"}});
                                   });
    serve_release("oven-sh/bun", "bun-v1.2.3", "bun-linux-x64.zip", digest);
    auto got = wyvel::testing::run(install_github_tool(context_, &bun_tool));
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find("leads outside the folder"), std::string::npos) << got.error().text();
    EXPECT_FALSE(fs::exists(context_.runtimes_dir / "bun.partial" / "evil"));
    EXPECT_FALSE(fs::exists(context_.runtimes_dir / "evil"));
    EXPECT_FALSE(fs::exists(context_.runtimes_dir / "bun"));
}

TEST_F(InstallersTest, ProgramWithoutAnyDigestIsAnnouncedBeforeItIsPlaced) {
    server_.route("/gh/php/frankenphp/releases/download/v1.4.0/frankenphp-linux-x86_64",
                  ok_reply("#!/bin/sh\necho franken\n"));
    serve_release("php/frankenphp", "v1.4.0", "frankenphp-linux-x86_64", "");
    auto bin = wyvel::testing::run(install_github_tool(context_, &frankenphp_tool));
    ASSERT_TRUE(bin) << bin.error().text();
    ASSERT_EQ(unverified_.size(), 1u);
    EXPECT_TRUE(unverified_[0].ends_with("/frankenphp-linux-x86_64"));
    EXPECT_EQ(wyvel::testing::shell((*bin / "frankenphp").string()), "franken\n");

    // The builds list's digest goes first, and a wrong one refuses the program.
    fs::remove_all(context_.runtimes_dir / "frankenphp");
    auto manifest = std::make_shared<Manifest>();
    manifest->builds.push_back({"frankenphp", "1.4.0", "linux", "x86_64",
                                {{context_.origins.github + "/php/frankenphp/releases/download/v1.4.0/frankenphp-linux-x86_64",
                                  std::string(64, 'a'), 1}}});
    context_.manifest = manifest;
    auto refused = wyvel::testing::run(install_github_tool(context_, &frankenphp_tool));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, downloads::InstallErrorKind::checksum);
    EXPECT_FALSE(fs::exists(context_.runtimes_dir / "frankenphp"));
}

class NodeTest : public InstallersTest {
protected:
    void SetUp() override {
        InstallersTest::SetUp();
        server_.route("/node/dist/index.json",
                      ok_reply(R"([{"version":"v22.1.0"},{"version":"v20.18.1"},{"version":"v20.18.0"}])"));
        digest_ = serve_file("/node/dist/v20.18.1/node-v20.18.1-linux-x64.tar.gz", "node.tar.gz", [](const fs::path& p) {
            wyvel::testing::write_python_archive(
                p, ArchiveFormat::tar_gz,
                {{"node-v20.18.1-linux-x64/bin/node", "#!/bin/sh\necho v20.18.1\n", EntryType::file, 0755},
                 {"node-v20.18.1-linux-x64/lib/npm-cli.js", "// npm\n", EntryType::file, 0644},
                 {"node-v20.18.1-linux-x64/bin/npm", "../lib/npm-cli.js", EntryType::symlink, 0777}});
        });
    }
    std::string digest_;
};

TEST_F(NodeTest, LineResolvesThroughTheIndexAndInstallsIntoItsFolder) {
    server_.route("/node/dist/v20.18.1/SHASUMS256.txt", ok_reply(digest_ + "  node-v20.18.1-linux-x64.tar.gz\n"));
    auto found = wyvel::testing::run(install_node(context_, "20"));
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, context_.runtimes_dir / "node" / "20" / "node-v20.18.1-linux-x64" / "bin");
    EXPECT_EQ(wyvel::testing::shell((*found / "node").string() + " --version"), "v20.18.1\n");
    EXPECT_EQ(fs::read_symlink(*found / "npm"), "../lib/npm-cli.js");
    EXPECT_FALSE(fs::exists(context_.runtimes_dir / "node" / "20.partial"));
    EXPECT_TRUE(unverified_.empty());
}

TEST_F(NodeTest, WrongListedDigestRefusesAndLeavesNoFolder) {
    server_.route("/node/dist/v20.18.1/SHASUMS256.txt", ok_reply(std::string(64, 'b') + "  node-v20.18.1-linux-x64.tar.gz\n"));
    auto got = wyvel::testing::run(install_node(context_, "20"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().text().starts_with("checksum mismatch for " + server_.origin() +
                                               "/node/dist/v20.18.1/node-v20.18.1-linux-x64.tar.gz: expected " +
                                               std::string(64, 'b') + ", got " + digest_))
        << got.error().text();
    EXPECT_FALSE(fs::exists(context_.runtimes_dir / "node" / "20"));
}

TEST_F(NodeTest, LinesThatAreNotPublished) {
    for (const char* line : {"20.18.1", "18", "../x"}) {
        auto got = wyvel::testing::run(install_node(context_, line));
        ASSERT_FALSE(got) << line;
        EXPECT_EQ(got.error().text(), std::string("Node ") + line + " isn't published");
    }
    server_.route("/node/dist/index.json", ok_reply("<html>"));
    auto page = wyvel::testing::run(install_node(context_, "20"));
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind, downloads::InstallErrorKind::http);
}

TEST_F(InstallersTest, CloudflaredIsDownloadedOnceAsAnExecutable) {
    const std::string program = "#!/bin/sh\necho tunnel\n";
    server_.route("/gh/cloudflare/cloudflared/releases/latest/download/cloudflared-linux-amd64", ok_reply(program));
    server_.route("/api/repos/cloudflare/cloudflared/releases/latest", wyvel::testing::status_reply(403));
    const auto folder = dir / "bin";
    // Without its published digest the tunnel program is neither downloaded nor run.
    auto refused = wyvel::testing::run(install_cloudflared(context_, folder, cloudflared_release_base(context_.origins)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "Couldn't read the published checksum for cloudflared-linux-amd64. Check your connection, then try again.");
    EXPECT_FALSE(fs::exists(folder / "cloudflared"));

    write_file(dir / "probe", program);
    server_.route("/api/repos/cloudflare/cloudflared/releases/latest",
                  ok_reply(R"({"assets": [{"name": "cloudflared-linux-amd64", "digest": "sha256:)" +
                           wyvel::testing::sha256sum(dir / "probe") + R"("}]})"));
    auto got = wyvel::testing::run(install_cloudflared(context_, folder, cloudflared_release_base(context_.origins)));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(wyvel::testing::shell(got->string()), "tunnel\n");
    EXPECT_TRUE(unverified_.empty());
    server_.forget_requests();
    ASSERT_TRUE(wyvel::testing::run(install_cloudflared(context_, folder, cloudflared_release_base(context_.origins))));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(InstallersTest, FailedSwapPutsTheOldInstallBackOrSaysItCouldNot) {
    const auto version = dir / "node" / "20";
    const auto partial = partial_folder(version);
    fs::create_directories(version);
    write_file(version / "old", "old");
    fs::create_directories(partial);
    write_file(partial / "new", "new");

    int calls = 0;
    auto second_fails = [&](const fs::path& from, const fs::path& to) {
        if (++calls == 2) return std::make_error_code(std::errc::device_or_resource_busy);
        return rename_path(from, to);
    };
    auto kept = replace_runtime_folder(partial, version, "Node 20", second_fails);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().kind, downloads::InstallErrorKind::io);
    EXPECT_EQ(read_file(version / "old"), "old");

    calls = 0;
    auto nothing_moves_back = [&](const fs::path& from, const fs::path& to) {
        if (++calls >= 2) return std::make_error_code(std::errc::device_or_resource_busy);
        return rename_path(from, to);
    };
    auto lost = replace_runtime_folder(partial, version, "Node 20", nothing_moves_back);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().text(),
              "Node 20 couldn't be replaced, and the version that was installed couldn't be put back. Close any "
              "program using it, then install it again from Runtimes.");

    fs::rename(fs::path(version.string() + ".old"), version);
    ASSERT_TRUE(replace_runtime_folder(partial, version, "Node 20"));
    EXPECT_EQ(read_file(version / "new"), "new");
    EXPECT_FALSE(fs::exists(version.string() + ".old"));
}

TEST_F(InstallersTest, ComposerComesOnceWithItsPublishedDigest) {
    const std::string phar = "<?php echo 'Composer';";
    const auto phar_file = dir / "served.phar";
    write_file(phar_file, phar);
    const auto digest = wyvel::testing::sha256sum(phar_file);
    const auto origin = server_.origin();
    const std::string target = "/download/latest-stable/composer.phar";
    const auto bin = dir / "bin";
    auto install = [&] { return wyvel::testing::run(install_composer(bin, origin)); };

    struct Case {
        std::string checksum; // the published text
        unsigned status;
        std::string error;    // empty: installed
    };
    const std::string uppered = [&] {
        std::string out = digest;
        for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }();
    const Case cases[] = {
        {std::string(63, 'a') + "  composer.phar\n", 200, "127.0.0.1 didn't publish a checksum"},
        {std::string(65, 'a'), 200, "127.0.0.1 didn't publish a checksum"},
        {"", 404, "127.0.0.1 didn't publish a checksum"},
        {std::string(64, 'a') + "\n", 200,
         "checksum mismatch for " + origin + target + ": expected " + std::string(64, 'a') + ", got " + digest},
        {"\t" + uppered + "  composer.phar\n", 200, ""},
    };
    server_.route(target, ok_reply(phar));
    for (const auto& c : cases) {
        server_.route(target + ".sha256", wyvel::testing::status_reply(c.status, c.checksum));
        auto got = install();
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, bin / "composer.phar");
        } else {
            ASSERT_FALSE(got) << c.checksum;
            EXPECT_EQ(got.error().text(), c.error);
            EXPECT_FALSE(fs::exists(bin / "composer.phar"));
            EXPECT_FALSE(fs::exists(bin / "composer.part"));
        }
    }
    EXPECT_EQ(read_file(bin / "composer.phar"), phar);

    // An existing file is used as it is, with no request.
    server_.forget_requests();
    write_file(bin / "composer.phar", "damaged");
    ASSERT_TRUE(install());
    EXPECT_TRUE(server_.requests().empty());

    // A folder in its place doesn't count; a missing file is "download failed".
    fs::remove(bin / "composer.phar");
    fs::create_directories(bin / "composer.phar" / "inside");
    auto folder = install();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, downloads::InstallErrorKind::io);
    EXPECT_EQ(folder.error().path, bin / "composer.phar");
    fs::remove_all(bin);
    server_.route(target + ".sha256", ok_reply(digest));
    server_.route(target, wyvel::testing::status_reply(404));
    auto missing = install();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, downloads::InstallErrorKind::not_found);
    EXPECT_TRUE(missing.error().text().starts_with("download failed: " + origin + target + ": ")) << missing.error().text();
}

} // namespace
} // namespace wyvel::runtimes
