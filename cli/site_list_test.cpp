/*
 * Compares rendered text with exact expected blocks, so a change to a column width, a mark or a
 * space shows up here. The sites and the state are built by hand, and no daemon takes part.
 */
#include "cli/site_list.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

// The id is the domain up to its first dot, "shop" for "shop.test", and is cut out before the
// domain is moved. A shared site starts without an address.
sites::SiteView site(std::string domain, std::string state, bool shared = false) {
    sites::SiteView view;
    view.id = domain.substr(0, domain.find('.'));
    view.domain = std::move(domain);
    view.state = std::move(state);
    view.framework = "Laravel";
    if (shared) view.share = sites::ShareView{"quick", std::nullopt, "starting", 0, false, std::nullopt};
    return view;
}

TEST(SiteList, MarksAlignAndShares) {
    EXPECT_EQ(site_list_text({}),
              "No sites yet. Run `wyvel park` in your projects folder, or `wyvel link` in a project.\n");
    auto shop = site("shop.test", "running");
    shop.runtime = sites::RuntimeRef{"PHP", "8.2"};
    shop.secure = true;
    // At 23 characters this is the longest domain, so "shop.test" with 9 is followed by 14 spaces
    // of padding and the gap of two. It has failed, yet its mark is that of sharing.
    auto failed_shared = site("a-much-longer-name.test", "failed", true);
    auto linked = site("blog.test", "stopped", true);
    linked.share->url = "https://blog.example";
    linked.framework = "Static";
    EXPECT_EQ(site_list_text({shop, failed_shared, linked}),
              "● shop.test                Laravel    PHP 8.2      https\n"
              "◉ a-much-longer-name.test  Laravel                 http\n"
              "◉ blog.test                Static                  http  → https://blog.example\n");
    EXPECT_EQ(site_list_json({}), "[]\n");
    // Checks the two-space indent and that the keys keep their order, id before domain.
    EXPECT_TRUE(site_list_json({shop}).starts_with("[\n  {\n    \"id\": \"shop\",\n    \"domain\": \"shop.test\","));
}

TEST(SiteList, StatusBlock) {
    WyvelState state;
    state.core.push_back({"proxy", "Proxy", "ports 80, 443", services::ServiceState::running, std::nullopt});
    state.core.push_back({"dns", "DNS", "port 53 is held", services::ServiceState::failed, std::nullopt});
    state.php_default = "8.2";
    EXPECT_EQ(status_text(state),
              "Proxy         Running   ports 80, 443\n"
              "DNS           Failed    port 53 is held\n"
              "PHP default   8.2\n"
              "Sites         0\n");
}

} // namespace
} // namespace wyvel::cli
