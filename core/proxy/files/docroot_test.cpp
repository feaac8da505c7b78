#include "core/proxy/files/docroot.hpp"
#include "core/proxy/serving/dispatch.hpp"
#include "core/proxy/files/mime_table.hpp"
#include "core/proxy/serving/php_script.hpp"
#include "core/proxy/testing/recorded_answer.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text) { wyvel::testing::write_file(path, text); }

// A site folder "shop" beside a folder it must never serve from, and links between them.
class Docroot : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        site = dir / "shop";
        docroot = site / "public";
        fs::create_directories(docroot / "about");
        fs::create_directories(docroot / ".well-known");
        fs::create_directories(dir / "secret");
        write(docroot / "index.html", "home");
        write(docroot / "about" / "index.html", "about");
        write(docroot / ".env", "KEY=1");
        write(docroot / ".well-known" / "security.txt", "sec");
        write(site / "private.txt", "inside the site, outside the root");
        write(dir / "secret" / "key.txt", "secret");
        fs::create_symlink(dir / "secret" / "key.txt", docroot / "out.txt");
        fs::create_symlink(site / "private.txt", docroot / "in.txt");
    }

    std::optional<std::string> served(std::string_view path) {
        auto file = static_index_for_path(site, docroot, path);
        if (!file) return std::nullopt;
        return wyvel::testing::read_file(*file);
    }

    fs::path site, docroot;
};

TEST_F(Docroot, RequestPathsNeverLeaveTheSite) {
    struct Case {
        std::string path;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {"/", "home"},
        {"/about", "about"},
        {"/about/", "about"},
        {"/%61bout", "about"},
        {"/.env", std::nullopt},
        {"/.well-known/security.txt", "sec"},
        {"/../secret/key.txt", std::nullopt},
        {"/%2e%2e/secret/key.txt", std::nullopt},
        {"/%2E%2E%2Fsecret%2Fkey.txt", std::nullopt},
        {"/about/..%5c..%5csecret/key.txt", std::nullopt},
        {"/about\\..\\..\\secret\\key.txt", std::nullopt},
        {"/%252e%252e/secret/key.txt", std::nullopt},  // decoded once only
        {"/out.txt", std::nullopt},                      // a link to a file outside the site
        {"/in.txt", "inside the site, outside the root"},  // a link elsewhere inside the site
        {"/missing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(served(c.path), c.body) << c.path;
}

TEST_F(Docroot, ContainmentComparesWholeComponentsWithCase) {
    fs::create_directories(dir / "Shop");
    write(dir / "Shop" / "x.txt", "sibling");
    fs::create_symlink(dir / "Shop" / "x.txt", docroot / "case.txt");
    fs::create_directories(dir / "shop2");
    write(dir / "shop2" / "y.txt", "prefix");
    fs::create_symlink(dir / "shop2" / "y.txt", docroot / "prefix.txt");
    EXPECT_EQ(served("/case.txt"), std::nullopt);
    EXPECT_EQ(served("/prefix.txt"), std::nullopt);
    EXPECT_FALSE(path_within_root(site, dir / "Shop" / "x.txt"));
    EXPECT_TRUE(path_within_root(site, docroot / "index.html"));
    EXPECT_FALSE(path_within_root(site, docroot / "missing.html"));

    // Relative links, which the kernel resolves from the site itself, and a site reached by a link.
    fs::create_symlink("../private.txt", docroot / "rel-in.txt");
    fs::create_symlink("../../secret/key.txt", docroot / "rel-out.txt");
    fs::create_symlink("./../about/../index.html", docroot / "about" / "up.html");
    EXPECT_EQ(served("/rel-in.txt"), "inside the site, outside the root");
    EXPECT_EQ(served("/rel-out.txt"), std::nullopt);
    EXPECT_EQ(served("/about/up.html"), "home");
    fs::create_symlink(site, dir / "shop-link");
    EXPECT_TRUE(path_within_root(dir / "shop-link", dir / "shop-link" / "public" / "index.html"));
    EXPECT_TRUE(path_within_root(dir / "shop-link/", dir / "shop-link" / "public" / "index.html"));
    EXPECT_FALSE(path_within_root(dir / "shop-link", dir / "shop-link" / "public" / "out.txt"));
}

TEST_F(Docroot, DocumentRootsThatLeadOutAreRefused) {
    fs::create_directories(dir / "elsewhere" / "public");
    fs::create_symlink(dir / "elsewhere", site / "web");
    fs::create_symlink(dir / "elsewhere" / "public", site / "linked");
    fs::create_directories(site / "inner");
    fs::create_symlink(site / "inner", site / "alias");
    EXPECT_EQ(check_no_links(site, "linked"),
              "linked is a link to a folder outside the site. Point it at a folder inside the site.");
    EXPECT_EQ(check_no_links(site, "web/public"),
              "web/public goes through a link to a folder outside the site. Point it at a folder inside the site.");
    EXPECT_EQ(check_no_links(site, "alias"), std::nullopt);
    EXPECT_EQ(check_no_links(site, "missing"), std::nullopt);
    EXPECT_EQ(check_no_links(site, "."), std::nullopt);
    EXPECT_EQ(check_no_links(site, ""), std::nullopt);
    EXPECT_EQ(check_no_links(dir / "missing", "."), std::nullopt);
}

TEST_F(Docroot, StaticSitesAnswerFilesIndexesAndTheirFallback) {
    auto spa = testing::site_record("shop", site, sites::static_kind("Vite", "public", true));
    auto plain = testing::site_record("shop", site, sites::static_kind("Static", "public", false));
    auto answer = [](sites::Site s, std::string target, http::verb method = http::verb::get) {
        return testing::record([&](AnswerSink& sink) -> asio::awaitable<void> {
            SiteRequest to{std::make_shared<ProxyState>(), s, s.domain, 1, {}};
            auto request = testing::request_for(s.domain, target, method);
            co_await dispatch_site_request(to, request, sink);
        });
    };
    auto about = answer(plain, "/about?x=1");
    EXPECT_EQ(about.status, 200u);
    EXPECT_EQ(about.body, "about");
    EXPECT_EQ(about.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(about.header("cache-control"), "no-cache");
    auto missing = answer(plain, "/nope");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.title(), "Not found");
    EXPECT_EQ(answer(spa, "/nope").body, "home");
    EXPECT_EQ(answer(spa, "/.env").body, "home");
    EXPECT_EQ(answer(spa, "/%2e%2e/secret/key.txt").body, "home");
    auto head = answer(plain, "/about", http::verb::head);
    EXPECT_EQ(head.header("content-length"), "5");
    EXPECT_EQ(head.body, "");

    fs::create_symlink(dir / "secret", site / "out");
    auto refused = answer(testing::site_record("shop", site, sites::static_kind("Static", "out", false)), "/key.txt");
    EXPECT_EQ(refused.status, 403u);
    EXPECT_NE(refused.body.find("out is a link to a folder outside the site."), std::string::npos);
}

// A file answered from memory must still be the file on disk, inside the site.
TEST_F(Docroot, FilesKeptInMemoryFollowTheFileOnDisk) {
    auto state = std::make_shared<ProxyState>();
    state->files.settle_time = std::chrono::milliseconds(0);
    auto plain = testing::site_record("shop", site, sites::static_kind("Static", "public", false));
    auto answer = [&](std::string target, http::verb method = http::verb::get) {
        return testing::record([&](AnswerSink& sink) -> asio::awaitable<void> {
            SiteRequest to{state, plain, plain.domain, 1, {}};
            auto request = testing::request_for(plain.domain, target, method);
            co_await dispatch_site_request(to, request, sink);
        });
    };
    write(docroot / "app.js", "one");
    EXPECT_EQ(answer("/app.js").body, "one");
    EXPECT_EQ(state->files.bytes_held(), 3u);
    auto again = answer("/app.js");
    EXPECT_EQ(again.body, "one");
    EXPECT_EQ(again.header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(again.header("cache-control"), "no-cache");
    auto head = answer("/app.js", http::verb::head);
    EXPECT_EQ(head.header("content-length"), "3");
    EXPECT_EQ(head.body, "");

    write(docroot / "app.js", "second");
    EXPECT_EQ(answer("/app.js").body, "second");

    // Swapped for a link out of the site: refused, though the old content is still held.
    fs::remove(docroot / "app.js");
    fs::create_symlink(dir / "secret" / "key.txt", docroot / "app.js");
    EXPECT_EQ(answer("/app.js").status, 404u);
    fs::remove(docroot / "app.js");
    EXPECT_EQ(answer("/app.js").status, 404u);
}

TEST_F(Docroot, PathInfoHasItsDotSegmentsResolvedAndNeverClimbsAboveItsStart) {
    write(docroot / "index.php", "<?php");
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.php/a/b", "/a/b"},
        {"/index.php/a/../../../etc/passwd", "/etc/passwd"},
        {"/index.php/%2e%2e/%2E%2E/x", "/x"},
        {"/index.php/a/./b/", "/a/b/"},
        {"/index.php/a/..", "/"},
        {"/index.php/", "/"},
        {"/index.php//a", "//a"},
    };
    for (const auto& [path, info] : cases) {
        const auto found = php_script_for_path(docroot, "index.php", path);
        ASSERT_TRUE(std::holds_alternative<PhpScript>(found)) << path;
        EXPECT_EQ(std::get<PhpScript>(found).path_info, info) << path;
        EXPECT_EQ(std::get<PhpScript>(found).script_name, "/index.php") << path;
    }
}

TEST(StaticTypes, ExtensionsGiveTheirTypes) {
    struct Case {
        std::string name, type;
    };
    for (const auto& c : {Case{"app.js", "text/javascript"}, Case{"m.mjs", "application/javascript"},
                          Case{"LOGO.PNG", "image/png"}, Case{"a.json", "application/json"}, Case{"f.woff", "application/font-woff"},
                          Case{"x.map", "text/plain"}, Case{"README", "application/octet-stream"},
                          Case{".bashrc", "application/octet-stream"}, Case{"a.unknownext", "application/octet-stream"},
                          Case{"doc.pdf", "application/pdf"}}) {
        EXPECT_EQ(mime_type_for(c.name), c.type) << c.name;
    }
}

} // namespace
} // namespace wyvel::proxy
