#include "core/site_processes/rename_site.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/config/app_settings.hpp"
#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/config/housekeeping_settings.hpp"
#include "core/config/site_links.hpp"
#include "core/config/site_settings.hpp"
#include "core/config/webhook_settings.hpp"
#include "core/codec/json_codec.hpp"
#include "core/engine/engine_access.hpp"
#include "core/sites/testing/engine_tree.hpp"

#include <gtest/gtest.h>

namespace wyvel::site_processes {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

asio::awaitable<Status> rename_as_status(std::shared_ptr<engine::Engine> engine, std::string from, std::string to,
                                         std::string* answer) {
    auto renamed = co_await rename_site(std::move(engine), std::move(from), std::move(to));
    if (!renamed) co_return fail(renamed.error().text());
    *answer = *renamed;
    co_return Status{};
}

class RenameSite : public sites::testing::EngineTree {
protected:
    void SetUp() override {
        EngineTree::SetUp();
        parked = folder("parked");
        file("parked/shop/index.html");
        file("parked/blog/index.html");
        file("elsewhere/api/index.html");
        set([this](config::Config& c) {
            c.parked.push_back(parked.string());
            c.links.push_back({"api", (dir / "elsewhere/api").string(), false});
        });
        sites::refresh_sites(*engine);
    }

    // The new name, or the refusal's text.
    std::string rename(const std::string& from, const std::string& to) {
        Runtime rt(1);
        std::string answer;
        auto done = rt.block_on([&] { return rename_as_status(engine, from, to, &answer); });
        return done ? answer : done.error().message();
    }
    config::Config settings() const { return engine::config_snapshot(*engine); }
    config::Config saved() const {
        auto loaded = config::load_config(data_dir_of(*engine));
        if (!loaded) {
            ADD_FAILURE() << "the saved settings don't read: " << loaded.error().detail;
            return {};
        }
        return loaded->config;
    }

    fs::path parked;
};

std::string hook_text(const std::string& site) {
    config::WebhookSettings hook;
    hook.name = "Hook";
    hook.destinations = {{.site = site, .path = "/in"}, {.site = "blog", .path = ""}};
    return codec::write_json(hook);
}

TEST_F(RenameSite, AParkedSiteGetsAReplacingLinkUntilItTakesItsFolderNameBack) {
    set([this](config::Config& c) {
        c.sites["shop"].secure = true;
        c.sites["shop"].aliases = {"store", "cart"};
        c.sites["cart"].runtime_version = "8.1";
        c.preferences->pinned_sites = {"shop", "cart"};
        c.preferences->site_order = {"blog", "shop"};
        c.preferences->site_groups = {{.id = "g", .name = "G", .sites = {"shop"}}};
        // Held whole, as a definition read from the settings file is.
        c.webhooks->definitions["hook"].json.text = hook_text("shop");
        config::Workspace ws;
        ws.name = "shop-ws";
        ws.parent = "shop";
        ws.repo = (parked / "shop").string();
        ws.folder = (dir / "worktrees/shop-ws").string();
        c.workspaces.push_back(ws);
    });
    sites::refresh_sites(*engine);

    EXPECT_EQ(rename("shop", "  www.Cart.TEST. "), "cart");
    auto s = saved();
    EXPECT_EQ(s, settings()) << "what is live is what is saved";
    ASSERT_EQ(s.links.size(), 2u);
    EXPECT_EQ(s.links[1], (config::Link{"cart", (parked / "shop").string(), true}));
    EXPECT_FALSE(s.sites.contains("shop"));
    EXPECT_TRUE(s.sites.at("cart").secure) << "the renamed site's settings replace what the name had";
    EXPECT_EQ(s.sites.at("cart").aliases, Names{"store"});
    EXPECT_EQ(s.preferences->pinned_sites, Names{"cart"});
    EXPECT_EQ(s.preferences->site_order, Names{"blog"}) << "a grouped site leaves the order";
    EXPECT_EQ(s.preferences->site_groups[0].sites, Names{"cart"});
    EXPECT_EQ(s.webhooks->definitions.at("hook").json.text, hook_text("cart"));
    EXPECT_EQ(s.workspaces[0].parent, "cart") << "the branch workspace follows its site";
    EXPECT_EQ(site_names(), (Names{"api", "blog", "cart", "shop-ws"}));

    EXPECT_EQ(rename("cart", "shop"), "shop");
    s = saved();
    EXPECT_EQ(s.links, (std::vector<config::Link>{{"api", (dir / "elsewhere/api").string(), false}}))
        << "the folder's own name needs no link";
    EXPECT_EQ(site_names(), (Names{"api", "blog", "shop", "shop-ws"}));
}

TEST_F(RenameSite, ALinkedSiteOutsideTheParkedFoldersKeepsAPlainLink) {
    EXPECT_EQ(rename("api", "backend"), "backend");
    EXPECT_EQ(saved().links, (std::vector<config::Link>{{"backend", (dir / "elsewhere/api").string(), false}}));
    EXPECT_EQ(site_names(), (Names{"backend", "blog", "shop"}));
}

TEST_F(RenameSite, RefusalsAndTheSameNameChangeNothing) {
    set([](config::Config& c) {
        c.sites["blog"].aliases = {"news"};
        config::Workspace fix;
        fix.name = "shop-fix";
        fix.parent = "shop";
        fix.folder = "/nowhere";
        c.workspaces.push_back(fix);
    });
    sites::refresh_sites(*engine);
    const auto before = saved();
    const std::string too_long(64, 'a');
    struct Case {
        const char* from;
        const char* to;
        const char* answer;
    };
    const Case cases[] = {
        {"shop", "Shop.test.", "shop"},
        {"shop", "www.shop", "shop"},
        {"nope", "x", "There's no site called nope"},
        {"shop", " .. ", "Type a name, like shop for shop.test."},
        {"shop", "!!!", "!!! can't be an address. Use letters, numbers and dashes."},
        {"shop", too_long.c_str(), ""},
        {"shop", "blog", "Another site already uses blog.test. Pick another name."},
        {"shop", "news", "news.test is already an alias of blog.test. Pick another name."},
        {"shop-fix", "x", "shop-fix is a branch workspace of shop, so it can't be renamed on its own. Remove it instead "
                          "with wyvel workspace remove shop-fix."},
    };
    for (const auto& c : cases) {
        const auto answer = rename(c.from, c.to);
        if (*c.answer) EXPECT_EQ(answer, c.answer) << c.to;
        else EXPECT_NE(answer.find("can't be an address"), std::string::npos) << answer;
    }
    EXPECT_EQ(saved(), before);
}

TEST_F(RenameSite, TheFolderNameRuleWantsARealFolderDirectlyInAParkedFolder) {
    folder("parked/.hidden");
    folder("parked/www.Docs Site");
    fs::create_directory_symlink(parked / "blog", parked / "linked");
    const auto s = settings();
    EXPECT_EQ(site_name_for_folder(s, parked / "shop"), "shop");
    EXPECT_EQ(site_name_for_folder(s, parked / "www.Docs Site"), "docs-site");
    EXPECT_EQ(site_name_for_folder(s, parked / ".hidden"), std::nullopt);
    EXPECT_EQ(site_name_for_folder(s, parked / "linked"), std::nullopt);
    EXPECT_EQ(site_name_for_folder(s, dir / "elsewhere/api"), std::nullopt);
    EXPECT_EQ(site_name_for_folder(s, parked / "missing"), std::nullopt);
}

} // namespace
} // namespace wyvel::site_processes
