#include "core/proxy/host_lookup.hpp"

#include "core/config/site_settings.hpp"
#include "core/proxy/testing/recorded_answer.hpp"

#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

using testing::site_record;

sites::Site with_aliases(std::string name, std::vector<std::string> aliases) {
    auto site = site_record(std::move(name), "/srv", sites::static_kind("Static", ".", false));
    site.settings->aliases = std::move(aliases);
    return site;
}

TEST(HostLookup, MostSpecificNameFirstAndNamesBeforeAliases) {
    const std::vector<sites::Site> table{with_aliases("early", {"a", "blog.shop"}), with_aliases("shop", {}),
                                         with_aliases("a", {}), with_aliases("api.shop", {})};
    struct Case {
        std::string host;
        std::string site;  // "" for none
    };
    const Case cases[] = {
        {"Shop.TEST.:8080", "shop"},
        {"a.test", "a"},             // a name wins over an earlier site's alias
        {"blog.shop.test", "early"}, // the alias is more specific than shop
        {"api.shop.test", "api.shop"},
        {"deep.api.shop.test", "api.shop"},
        {"x.shop.test:8443", "shop"},
        {"test", ""},
        {".test", ""},
        {"shop.other", ""},
        {"shop.test.test", ""},
    };
    for (const auto& c : cases) {
        const auto* found = find_site_for_host(table, c.host, "test");
        EXPECT_EQ(found ? found->name : "", c.site) << c.host;
    }
    EXPECT_EQ(find_site_for_host({}, "shop.test", "test"), nullptr);
}

TEST(HostLookup, HostTextPrefersAVisibleHostHeader) {
    RequestHead head;
    head.authority = "from.authority:8443";
    EXPECT_EQ(host_text(head), "from.authority:8443");
    head.headers.set(http::field::host, "shop.test");
    EXPECT_EQ(host_text(head), "shop.test");
    head.headers.set(http::field::host, "sh\x01op.test");
    EXPECT_EQ(host_text(head), "from.authority:8443");
    head.headers.set(http::field::host, "");
    EXPECT_EQ(host_text(head), "");
}

TEST(HostLookup, TunnelHostsIgnoreCaseAndPort) {
    ProxyState state;
    state.share_hosts.set({{"shop", "Shop.example.com"}});
    state.webhook_hosts.set({{"hooks.example.com", "w1"}});
    state.pair_host.set("pair.example.com");
    EXPECT_EQ(shared_site_for_host(state, "SHOP.example.com:443"), "shop");
    EXPECT_EQ(shared_site_for_host(state, "shop.example.com."), std::nullopt);
    EXPECT_EQ(webhook_for_host(state, "Hooks.Example.com"), "w1");
    EXPECT_TRUE(is_pair_host(state, "PAIR.example.com:443"));
    EXPECT_FALSE(is_pair_host(state, "other.example.com"));
    EXPECT_EQ(share_host_for_site(state, "shop"), "Shop.example.com");
    EXPECT_EQ(share_host_for_site(state, "blog"), std::nullopt);
}

} // namespace
} // namespace wyvel::proxy
