#include "core/sites/site_texts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace wyvel::sites {
namespace {

SiteView plain(const std::string& id) {
    SiteView view;
    view.id = id;
    view.domain = id + ".test";
    view.kind = "static";
    view.aliases = {view.domain};
    return view;
}

std::string text_of(const SiteView& view) { return site_view_json(view).dump(); }

TEST(SiteTexts, UnchangedSitesReuseTheirTextAndAnyChangeShows) {
    const std::vector<std::pair<const char*, std::function<void(SiteView&)>>> changes = {
        {"state", [](SiteView& v) { v.state = supervisor::ProcessState::running; }},
        {"env", [](SiteView& v) { v.env["APP_ENV"] = "local"; }},
        {"alias", [](SiteView& v) { v.aliases.push_back("www.shop.test"); }},
        {"runtime", [](SiteView& v) { v.runtime = RuntimeRef{"PHP", "8.3"}; }},
        {"share", [](SiteView& v) {
             v.share = ShareView{};
             v.share->state = "on";
         }},
        {"process", [](SiteView& v) {
             supervisor::ProcessView queue;
             queue.id = "queue";
             queue.command = "php artisan queue:work";
             v.processes.push_back(queue);
         }},
        {"project process", [](SiteView& v) {
             v.project = ProjectView{};
             v.project->processes.push_back({.id = "vite", .name = "vite", .command = "npm run dev", .keep_running = true,
                                             .once = false, .start_on_visit = false, .overridden = false});
         }},
        {"project trust", [](SiteView& v) {
             v.project = ProjectView{};
             v.project->fingerprint = "d2";
         }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        SiteTexts texts;
        const auto first = texts.texts({plain("blog"), plain("shop")});
        ASSERT_EQ(first.size(), 2u);

        auto changed = plain("shop");
        change(changed);
        const auto second = texts.texts({plain("blog"), changed});
        EXPECT_EQ(second[0], first[0]) << "an unchanged site is written again";
        EXPECT_EQ(*second[1], text_of(changed));

        // Back to where it was: the text follows, never the one cached for the change.
        const auto third = texts.texts({plain("blog"), plain("shop")});
        EXPECT_EQ(*third[1], text_of(plain("shop")));
    }
}

TEST(SiteTexts, FollowsTheOrderAndForgetsRemovedSites) {
    SiteTexts texts;
    const auto both = texts.texts({plain("a"), plain("b")});
    const auto swapped = texts.texts({plain("b"), plain("a")});
    EXPECT_EQ(swapped[0], both[1]);
    EXPECT_EQ(swapped[1], both[0]);
    EXPECT_EQ(texts.texts({plain("a")}).size(), 1u);
    // A site that left and came back is written afresh.
    EXPECT_NE(texts.texts({plain("a"), plain("b")})[1], both[1]);
}

// Readers answering at the same time as others whose sites differ never get another answer's items.
TEST(SiteTexts, ConcurrentAnswersGetTheirOwnItems) {
    SiteTexts texts;
    std::atomic<bool> torn{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&texts, &torn, r] {
            for (int round = 0; round < 300; ++round) {
                std::vector<SiteView> views;
                for (int i = 0; i < 20; ++i) {
                    auto view = plain("site" + std::to_string(i));
                    view.state = (round + r) % 2 ? supervisor::ProcessState::running : supervisor::ProcessState::stopped;
                    view.breakpoints = static_cast<std::uint32_t>(r);
                    views.push_back(view);
                }
                const auto got = texts.texts(views);
                for (std::size_t i = 0; i < views.size(); ++i)
                    if (*got[i] != text_of(views[i])) torn = true;
            }
        });
    }
    for (auto& t : readers) t.join();
    EXPECT_FALSE(torn);
}

} // namespace
} // namespace wyvel::sites
