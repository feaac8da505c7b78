// Every address the daemon answers and the client prints names the proxy's real port when it isn't
// the scheme's own, and the printed address opens.
#include "tests/support/test_daemon.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace wyvel::e2e {
namespace {

using json = nlohmann::json;

void write(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class SiteAddresses : public ::testing::Test {
protected:
    void SetUp() override {
        write(sites / "blog" / "index.html", "the blog");
        // Records its arguments beside itself in xdg-open.called. It needs the execute bit to be
        // run, and printf '%s' adds no line feed, so the file can be compared with the address
        // exactly.
        write(stubs / "xdg-open", "#!/bin/sh\nprintf '%s' \"$*\" > \"$0.called\"\n", fs::perms::owner_all);
        fs::create_directories(tools);
        // Dumping the path as JSON quotes and escapes it, giving a line such as parked =
        // ["/tmp/x/Sites"].
        daemon.emplace(DaemonOptions{.config = "parked = [" + json(sites.string()).dump() + "]\n"});
        ASSERT_TRUE(daemon->healthy());
        http = std::to_string(daemon->http_port());
        https = std::to_string(daemon->https_port());
        // On a scheme's own port the address would carry no port, and the expectations below,
        // which append one, would no longer hold.
        ASSERT_NE(http, "80");
        ASSERT_NE(https, "443");
    }

    // WYVEL_HOME points the client at this test's daemon, and stubs comes first on PATH so that
    // its xdg-open is found before one in /usr/bin.
    ChildRun wyvel(std::vector<std::string> args, const fs::path& cwd) const {
        args.insert(args.begin(), WYVEL_PATH);
        return run_child({std::move(args),
                          {{"WYVEL_HOME", daemon->home().string()}, {"PATH", stubs.string() + ":/usr/bin:/bin"}},
                          cwd},
                         60s);
    }

    std::map<std::string, std::string> state_urls() const {
        auto state = json::parse(daemon->call("GET", "/v1/state").body);
        std::map<std::string, std::string> urls;
        for (const auto& site : state["sites"]) urls[site["id"].get<std::string>()] = site.value("url", "");
        return urls;
    }

    // curl with the local names resolved to the proxy, trusting the daemon's authority.
    ChildRun open_with_curl(const std::string& address) const {
        // A --resolve entry covers one host and port pair, so both ports are listed and the helper
        // can open either scheme.
        return run_child({{"/usr/bin/curl", "-sS", "--max-time", "10", "--cacert",
                           (daemon->home() / "ca" / "wyvel-ca.pem").string(), "--resolve",
                           "blog.test:" + http + ":127.0.0.1", "--resolve", "blog.test:" + https + ":127.0.0.1",
                           address},
                          {},
                          {}},
                         30s);
    }

    // Declared first because the paths below are built from it; members are destroyed in reverse
    // order, so the daemon goes before its folders.
    TempFolder work;
    fs::path sites = work.path() / "Sites";
    fs::path tools = work.path() / "tools";
    fs::path stubs = work.path() / "stubs";
    std::optional<TestDaemon> daemon;
    std::string http, https;
};

TEST_F(SiteAddresses, TheStateTheCommandsAndThePagesNameTheRealPortAndTheAddressOpens) {
    EXPECT_EQ(state_urls()["blog"], "http://blog.test:" + http);

    // The command names no folder, so the directory it runs in is what gets linked. The folder
    // lies outside Sites and isn't parked.
    auto linked = wyvel({"link"}, tools);
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(linked.out, "Linked " + tools.string() + " → http://tools.test:" + http + "\n");
    EXPECT_EQ(state_urls()["tools"], "http://tools.test:" + http);

    auto started = wyvel({"start", "blog"}, work.path());
    ASSERT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, "Started http://blog.test:" + http + "\n");
    auto plain = open_with_curl("http://blog.test:" + http);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "the blog");

    auto secured = wyvel({"secure", "blog"}, work.path());
    ASSERT_EQ(secured.status, 0) << secured.err;
    const std::string address = "https://blog.test:" + https;
    EXPECT_EQ(secured.out, "Secured: " + address + "\n");
    EXPECT_EQ(state_urls()["blog"], address);
    // Cuts the address out of what the client printed, without the label and the line feed, so the
    // printed text itself is what curl opens.
    auto opened = open_with_curl(secured.out.substr(std::string("Secured: ").size(), address.size()));
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, "the blog");

    auto browser = wyvel({"open", "blog"}, work.path());
    ASSERT_EQ(browser.status, 0) << browser.err;
    EXPECT_EQ(read(stubs / "xdg-open.called"), address);

    // The page a bare address shows names the form of a site's address with the HTTPS port.
    auto page = run_child({{"/usr/bin/curl", "-sS", "--max-time", "10", "http://127.0.0.1:" + http + "/"}, {}, {}}, 30s);
    EXPECT_NE(page.out.find("<code>https://name.test:" + https + "</code>"), std::string::npos) << page.out;
}

} // namespace
} // namespace wyvel::e2e
