#include "core/base/text/url.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace wyvel {
namespace {

// What a browser's URL and URLSearchParams make of each input, asked of Node (whose URL parser
// follows the same rules) at test time.
constexpr std::string_view oracle_script = R"js(
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const urls = cases.urls.map(([input, base]) => {
  try {
    const u = base === null ? new URL(input) : new URL(input, base);
    return {href: u.href, origin: u.origin, protocol: u.protocol, username: u.username, password: u.password,
            host: u.host, hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search, hash: u.hash};
  } catch (e) { return null; }
});
const forms = cases.forms.map((text) => {
  const p = new URLSearchParams(text);
  return {pairs: [...p], text: p.toString()};
});
process.stdout.write(JSON.stringify({urls, forms}));
)js";

std::optional<nlohmann::json> ask_node(const nlohmann::json& cases) {
    testing::TempFolder dir;
    const auto script = dir.path() / "oracle.js";
    const auto input = dir.path() / "cases.json";
    std::ofstream(script) << oracle_script;
    std::ofstream(input) << cases.dump();
    const std::string command = "node '" + script.string() + "' '" + input.string() + "' 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return nlohmann::json::parse(out, nullptr, false);
}

// Inputs chosen for the rules a hand-written parser gets wrong: host forms, percent-encoding per
// part, dot segments, relative resolution, file URLs and opaque paths.
const std::vector<std::pair<std::string, std::optional<std::string>>> url_cases = {
    {"http://example.com/", std::nullopt},
    {"HTTP://EXAMPLE.COM:80/a/b", std::nullopt},
    {"https://shop.test:443/x?y#z", std::nullopt},
    {"https://shop.test:08443/x", std::nullopt},
    {"http://0x7f.1/", std::nullopt},
    {"http://0x7F000001/", std::nullopt},
    {"http://017700000001/", std::nullopt},
    {"http://127.1/", std::nullopt},
    {"http://127.0.0.1./", std::nullopt},
    {"http://2130706433/", std::nullopt},
    {"http://0/", std::nullopt},
    {"http://1.2.3.4.5/", std::nullopt},
    {"http://1.2.3.256/", std::nullopt},
    {"http://256.1.1.1/", std::nullopt},
    {"http://4294967296/", std::nullopt},
    {"http://0x100000000/", std::nullopt},
    {"http://1.2.3.09/", std::nullopt},
    {"http://09.example/", std::nullopt},
    {"http://foo.0x/", std::nullopt},
    {"http://foo.0x4/", std::nullopt},
    {"http://%30%78%37%66.1/", std::nullopt},
    {"http://[::1]/", std::nullopt},
    {"http://[0:0:0:0:0:0:0:1]:8080/", std::nullopt},
    {"http://[1:0::0:2]/", std::nullopt},
    {"http://[::ffff:127.0.0.1]/", std::nullopt},
    {"http://[1:2:3:4:5:6:7:8]/", std::nullopt},
    {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
    {"http://[::1.2.3.]/", std::nullopt},
    {"http://[::01.2.3.4]/", std::nullopt},
    {"http://[1::2::3]/", std::nullopt},
    {"http://[0:0:1:0:0:0:1:0]/", std::nullopt},
    {"http://[::1/", std::nullopt},
    {"http://ＳＨＯＰ.test/", std::nullopt},
    {"http://bücher.example/", std::nullopt},
    {"http://xn--bcher-kva.example/", std::nullopt},
    {"http://xn--a.example/", std::nullopt},
    {"http://faß.de/", std::nullopt},
    {"http://a..b/", std::nullopt},
    {"http://-x-.test/", std::nullopt},
    {"http://a_b.test/", std::nullopt},
    {"http://a b/", std::nullopt},
    {"http://a%20b/", std::nullopt},
    {"http://a%25b/", std::nullopt},
    {"http://a<b/", std::nullopt},
    {"http://%zz/", std::nullopt},
    {"http://\xe2\x80\x8d.test/", std::nullopt},
    {"http:///x", std::nullopt},
    {"http:", std::nullopt},
    {"http://", std::nullopt},
    {"http://@x/", std::nullopt},
    {"http://user:pa:ss@host/", std::nullopt},
    {"http://us er:p@ss@host/", std::nullopt},
    {"http://:@host/", std::nullopt},
    {"http://host:65535/", std::nullopt},
    {"http://host:65536/", std::nullopt},
    {"http://host:12a/", std::nullopt},
    {"http://host:/", std::nullopt},
    {"  http://host/ \t", std::nullopt},
    {"ht\ttp://ho\nst/pa\rth", std::nullopt},
    {"http://host/a b/\"c\"/<d>/`e`/{f}/^g^/|h|", std::nullopt},
    {"http://host/?a b&c\"d'e<f>#g h`i\"j", std::nullopt},
    {"ws://host/?'", std::nullopt},
    {"foo://host/?'", std::nullopt},
    {"http://host/a/./b/../c/%2e/%2E%2e/d", std::nullopt},
    {"http://host/a/..", std::nullopt},
    {"http://host/a/.", std::nullopt},
    {"http://host/\xc3\xa9\xe2\x82\xac", std::nullopt},
    {"http:\\\\host\\a\\b", std::nullopt},
    {"http:/host/x", std::nullopt},
    {"http:host/x", std::nullopt},
    {"wss://host:443/", std::nullopt},
    {"ftp://host:21/", std::nullopt},
    {"mailto:someone@example.com", std::nullopt},
    {"javascript:alert(1) ", std::nullopt},
    {"data:text/plain,a b#c d", std::nullopt},
    {"sc://ñ/x", std::nullopt},
    {"sc://a b/", std::nullopt},
    {"sc://a%/", std::nullopt},
    {"sc://[::1]/", std::nullopt},
    {"sc://", std::nullopt},
    {"sc:///x", std::nullopt},
    {"sc:/x/../y", std::nullopt},
    {"sc:/..//p", std::nullopt},
    {"sc://h/\\x", std::nullopt},
    {"blob:https://shop.test/uuid", std::nullopt},
    {"blob:foo", std::nullopt},
    {"file:///etc/passwd", std::nullopt},
    {"file://localhost/etc", std::nullopt},
    {"file://host/share", std::nullopt},
    {"file:///C:/x/../..", std::nullopt},
    {"file:c|/x", std::nullopt},
    {"file:/C|/x", std::nullopt},
    {"file://C:/x", std::nullopt},
    {"file:..", std::nullopt},
    {"FILE:\\\\\\x", std::nullopt},
    {"b/c?d#e", std::string("http://host/a/x?q#f")},
    {"../c", std::string("http://host/a/b/x")},
    {"../../../../c", std::string("http://host/a/b")},
    {"/c", std::string("http://u:p@host:81/a/b")},
    {"//other/c", std::string("http://host/a")},
    {"\\\\other\\c", std::string("http://host/a")},
    {"?z", std::string("http://host/a?q#f")},
    {"#z", std::string("http://host/a?q#f")},
    {"", std::string("http://host/a?q#f")},
    {".", std::string("http://host/a/b")},
    {"http:c", std::string("http://host/a/b")},
    {"http:/c", std::string("http://host/a/b")},
    {"https:c", std::string("http://host/a/b")},
    {"#f", std::string("mailto:a@b")},
    {"x", std::string("mailto:a@b")},
    {"x", std::string("sc://h/a/b")},
    {"C|/y", std::string("file:///a/b")},
    {"/y", std::string("file:///C:/a/b")},
    {"y", std::string("file://host/a/b")},
    {"?q", std::string("file:///a/b")},
    {"//h2/y", std::string("file://host/a")},
    {"x", std::nullopt},
    {"1http://host/", std::nullopt},
    {"a+b-c.d://x/", std::nullopt},
};

const std::vector<std::string> form_cases = {
    "a=1&b=2", "a+b=c+d", "%zz=%4", "a=%C3%A9&%FF=x", "&&a&=&b=", "a==b=c", "ü=~!'()* ", "key=%2B%20%26",
};

nlohmann::json mine(const Result<Url>& url) {
    if (!url) return nullptr;
    return {{"href", url->href()},           {"origin", url->origin()},     {"protocol", url->protocol()},
            {"username", url->username},     {"password", url->password},   {"host", url->host_port()},
            {"hostname", url->hostname()},   {"port", url->port_text()},    {"pathname", url->pathname()},
            {"search", url->search()},       {"hash", url->hash()}};
}

TEST(Url, ReadsEveryInputAsABrowserDoes) {
    nlohmann::json cases = {{"urls", nlohmann::json::array()}, {"forms", form_cases}};
    for (const auto& [input, base] : url_cases)
        cases["urls"].push_back({input, base ? nlohmann::json(*base) : nlohmann::json(nullptr)});
    const auto oracle = ask_node(cases);
    if (!oracle) {
        GTEST_SKIP() << "node is not installed";
    }
    ASSERT_TRUE(oracle->is_object());
    ASSERT_EQ((*oracle)["urls"].size(), url_cases.size());
    EXPECT_EQ((*oracle)["urls"][4]["hostname"], "127.0.0.1");

    for (std::size_t i = 0; i < url_cases.size(); ++i) {
        const auto& [input, base] = url_cases[i];
        const auto parsed = base ? parse_url(input, *base) : parse_url(input);
        EXPECT_EQ(mine(parsed).dump(), (*oracle)["urls"][i].dump())
            << "input " << nlohmann::json(input).dump() << (base ? " against " + *base : std::string())
            << (parsed ? std::string() : " failed: " + parsed.error().message());
        // What is written out reads back the same.
        if (parsed) {
            EXPECT_EQ(parse_url(parsed->href()).value_or(Url{}).href(), parsed->href()) << input;
        }
    }
    for (std::size_t i = 0; i < form_cases.size(); ++i) {
        const auto pairs = parse_form(form_cases[i]);
        nlohmann::json got = nlohmann::json::array();
        for (const auto& [name, value] : pairs) got.push_back({name, value});
        EXPECT_EQ(got.dump(), (*oracle)["forms"][i]["pairs"].dump()) << form_cases[i];
        EXPECT_EQ(serialize_form(pairs), (*oracle)["forms"][i]["text"].get<std::string>()) << form_cases[i];
    }
}

TEST(Url, HostKindsAndSettersKeepTheirParts) {
    auto url = parse_url("http://0x7f.1:8080/a?b#c");
    ASSERT_TRUE(url);
    ASSERT_TRUE(url->host);
    EXPECT_EQ(url->host->kind, UrlHost::Kind::ipv4);
    EXPECT_EQ(url->host->ipv4, 0x7f000001u);
    EXPECT_EQ(url->effective_port(), 8080);
    EXPECT_EQ(parse_url("https://x.test/")->effective_port(), 443);

    url->set_search("?q=a b#");
    url->set_hash("frag ment");
    EXPECT_EQ(url->href(), "http://127.0.0.1:8080/a?q=a%20b%23#frag%20ment");
    url->set_search("");
    url->set_hash("");
    EXPECT_EQ(url->href(), "http://127.0.0.1:8080/a");

    EXPECT_EQ(parse_url_host("[::ffff:1.2.3.4]")->serialize(), "[::ffff:102:304]");
    EXPECT_EQ(parse_url_host("ｅｘａｍｐｌｅ.TEST")->text, "example.test");
    EXPECT_FALSE(parse_url_host("a b", true));
    EXPECT_EQ(parse_url_host("a%62", true)->text, "a%62");
    EXPECT_EQ(domain_to_ascii("Bücher.example").value_or(""), "xn--bcher-kva.example");
    EXPECT_FALSE(domain_to_ascii("a_b.example", true));

    // Bytes that are not UTF-8 are read as U+FFFD, as a browser given them would.
    EXPECT_EQ(parse_url("http://host/\xff")->pathname(), "/%EF%BF%BD");
    EXPECT_EQ(parse_url("nothing").error().message(), "relative URL without a base");
    EXPECT_EQ(percent_encode("a b/é", PercentEncodeSet::component), "a%20b%2F%C3%A9");
    EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
}

} // namespace
} // namespace wyvel
