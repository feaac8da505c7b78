// The texts the site commands build from what the daemon answers and the user types.

#include "cli/traffic/local_tools.hpp"
#include "cli/sites/process_commands.hpp"
#include "cli/traffic/requests_command.hpp"
#include "cli/sites/runtime_commands.hpp"
#include "cli/sites/serving_commands.hpp"
#include "cli/sites/site_commands.hpp"

#include <gtest/gtest.h>

namespace wyvel::cli {
namespace {

using nlohmann::json;

TEST(ProxyTarget, LocalPortsAreAcceptedInEveryFormAUserTypes) {
    for (std::string_view target :
         {"3000", "localhost:3000", "LocalHost:3000", "127.0.0.1:3000", "::1:3000", "[::1]:3000", "http://localhost:3000",
          "HTTPS://127.0.0.1:3000/", "Http://[::1]:3000///"}) {
        auto port = parse_proxy_target(target);
        ASSERT_TRUE(port) << target << ": " << port.error().message();
        EXPECT_EQ(*port, 3000) << target;
    }
    EXPECT_EQ(parse_proxy_target("65535").value(), 65535);
    EXPECT_EQ(parse_proxy_target("1").value(), 1);
}

TEST(ProxyTarget, RefusesWhatIsNotAPortOnThisComputer) {
    const std::string port_error = "Use a port number, like 3000.";
    const std::string local_error = "Quenlo only sends requests to this computer: use 127.0.0.1, ::1 or localhost.";
    const std::pair<std::string_view, const std::string*> cases[] = {
        {"0", &port_error},           {"65536", &port_error},         {"+3000", &port_error},
        {"3000x", &port_error},       {"localhost:", &port_error},    {"", &port_error},
        {"Off", &port_error},         {"123456", &port_error},        {"192.168.1.5:3000", &local_error},
        {"example.com:80", &local_error}, {"0.0.0.0:8080", &local_error}, {"localhost.evil:3000", &local_error},
    };
    for (const auto& [target, error] : cases) {
        auto port = parse_proxy_target(target);
        ASSERT_FALSE(port) << target;
        EXPECT_EQ(port.error().message(), *error) << target;
    }
}

TEST(RequestLine, LinesUpTheColumnsWhateverTheRequestHolds) {
    auto line = request_line(json::parse(
        R"({"method":"GET","status":200,"uri":"/cart","durationMs":12.6,"site":"shop","via":"tunnel"})"));
    EXPECT_EQ(line, "GET     200  /cart" + std::string(55, ' ') + "     13 ms  shop  (tunnel)\n");
    EXPECT_EQ(request_line(json::parse(R"({"method":"POST","uri":"/x","site":"blog","via":"local"})")),
              "POST    null /x" + std::string(58, ' ') + "      0 ms  blog\n");
    // A terminal control in an address from outside is shown, not obeyed.
    EXPECT_NE(request_line(json::parse(R"({"uri":"/\u001b[2J"})")).find("/\\u{1b}[2J"), std::string::npos);
}

TEST(RuntimeTexts, SwitchLineAndRouteNames) {
    EXPECT_EQ(print_runtime_switch("shop.test", "PHP", "php", "8.4"), "shop.test now uses PHP 8.4");
    EXPECT_EQ(print_runtime_switch("ml.test", std::nullopt, "python", "3.12"), "ml.test now uses Python 3.12");
    EXPECT_EQ(print_runtime_switch("ml.test", "", "php", "8.3"), "ml.test now uses PHP 8.3");
    EXPECT_EQ(print_runtime_switch("app.test", std::nullopt, "node", "22"), "app.test now uses 22");
    const std::pair<std::string, std::string> names[] = {
        {"NODE", "Node"}, {"php", "PHP"}, {"Go", "Go"}, {"rUBY", "Ruby"}, {"deno", "deno"}, {"Deno", "Deno"}};
    for (const auto& [typed, sent] : names) EXPECT_EQ(runtime_route_name(typed), sent) << typed;
}

TEST(LinkTexts, NameAndAddressFromTheFolderAndTheAnswer) {
    EXPECT_EQ(name_or_folder_name("cart", "/srv/shop"), "cart");
    EXPECT_EQ(name_or_folder_name(std::nullopt, "/srv/shop"), "shop");
    EXPECT_EQ(name_or_folder_name(std::nullopt, "/"), "");
    EXPECT_EQ(linked_line("/srv/shop", json::parse(R"({"domain":"shop.test","secure":true})")),
              "Linked /srv/shop → https://shop.test");
    EXPECT_EQ(linked_line("/srv/shop", json::parse(R"({"secure":"yes","domain":7})")), "Linked /srv/shop → http://");
    EXPECT_EQ(linked_line("/srv/shop", json::parse(R"({"domain":"shop.test","url":"http://shop.test:8080"})")),
              "Linked /srv/shop → http://shop.test:8080");
}

TEST(ProcessTexts, StartModeByPrecedence) {
    supervisor::ProcessView process;
    EXPECT_EQ(process_start_mode_text(process), "");
    process.start_on_visit = true;
    EXPECT_EQ(process_start_mode_text(process), "starts on visit");
    process.keep_running = true;
    EXPECT_EQ(process_start_mode_text(process), "kept running");
    process.once = true;
    EXPECT_EQ(process_start_mode_text(process), "runs once");
}

TEST(NodePath, TheSiteFoldersComeFirstAndAColonCantBeCarried) {
    EXPECT_EQ(path_with_prefix({"/rt/php/8.4", "/rt/node/22/bin"}, "/usr/bin:/bin").value(),
              "/rt/php/8.4:/rt/node/22/bin:/usr/bin:/bin");
    EXPECT_EQ(path_with_prefix({"/rt/node/22/bin"}, std::nullopt).value(), "/rt/node/22/bin");
    // Nothing is removed or merged, empty entries included.
    EXPECT_EQ(path_with_prefix({"/a"}, "/a::/b").value(), "/a:/a::/b");
    auto colon = path_with_prefix({"/odd:folder"}, "/usr/bin");
    ASSERT_FALSE(colon);
    EXPECT_EQ(colon.error().message(), "the folder /odd:folder holds a \":\", which PATH can't carry");
}

} // namespace
} // namespace wyvel::cli
