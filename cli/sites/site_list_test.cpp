#include "cli/sites/site_list.hpp"

#include "cli/link/state_record.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

sites::SiteView site(std::string domain, supervisor::ProcessState state, bool shared = false) {
    sites::SiteView view;
    view.id = domain.substr(0, domain.find('.'));
    view.domain = std::move(domain);
    view.state = state;
    view.framework = "Laravel";
    if (shared) view.share = sites::ShareView{"quick", std::nullopt, "starting", 0, false, std::nullopt};
    return view;
}

TEST(SiteList, MarksAlignAndShares) {
    EXPECT_EQ(site_list_text({}),
              "No sites yet. Run `wyvel park` in your projects folder, or `wyvel link` in a project.\n");
    auto shop = site("shop.test", supervisor::ProcessState::running);
    shop.runtime = sites::RuntimeRef{"PHP", "8.2"};
    shop.secure = true;
    auto failed_shared = site("a-much-longer-name.test", supervisor::ProcessState::failed, true);
    auto linked = site("blog.test", supervisor::ProcessState::stopped, true);
    linked.share->url = "https://blog.example";
    linked.framework = "Static";
    EXPECT_EQ(site_list_text({shop, failed_shared, linked}),
              "● shop.test                Laravel    PHP 8.2      https\n"
              "◉ a-much-longer-name.test  Laravel                 http\n"
              "◉ blog.test                Static                  http  → https://blog.example\n");
    EXPECT_EQ(site_list_json({}), "[]\n");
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
    // Set-up: each missing part with what to do on Linux; nothing more once the daemon says it's done.
    state.setup_needed = true;
    state.setup = api::SetupView{.ports_fallback = true, .http_port = 8080, .https_port = 8443, .dns_port = 5353,
                                 .tld = "test", .dns_rule = false, .ca_trusted = true};
    const auto text = status_text(state, "/home/me/run/wyveld.sock");
    EXPECT_NE(text.find("Sites         0\n\nSet-up is needed:\n- The proxy couldn't bind its ports, so it listens on 8080 "
                        "and 8443 and every address names them. To use 80 and 443, run `sudo setcap "
                        "cap_net_bind_service=+ep wyveld` and start wyveld again.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("quenlo.conf, then run `sudo systemctl restart systemd-resolved`:\n    # Quenlo\n    [Resolve]\n"
                        "    DNS=127.0.0.1:5353\n    Domains=~test\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Browsers don't trust"), std::string::npos) << text;
    state.setup->ca_trusted = false;
    EXPECT_NE(status_text(state, "/home/me/run/wyveld.sock").find("curl --unix-socket /home/me/run/wyveld.sock "),
              std::string::npos);
    state.setup_needed = false;
    EXPECT_TRUE(status_text(state).ends_with("Sites         0\n"));
}

} // namespace
} // namespace wyvel::cli
