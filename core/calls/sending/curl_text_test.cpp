#include "core/calls/sending/curl_text.hpp"

#include <gtest/gtest.h>

namespace wyvel::calls {
namespace {

TEST(CurlText, MethodsHeadersAndBodiesFollowTheCommandLineRules) {
    struct Case {
        std::string method;
        HeaderPairs headers;
        std::optional<std::string> body;
        std::string want;
    };
    const Case cases[] = {
        {"GET", {{"Host", "x"}, {"content-LENGTH", "3"}}, std::nullopt, "curl 'https://shop.test/'"},
        {"GET", {{"Accept", "*/*"}}, std::nullopt, "curl 'https://shop.test/' \\\n  -H 'Accept: */*'"},
        {"POST", {}, std::string("{\"a\":1}"), "curl 'https://shop.test/' \\\n  --data-raw '{\"a\":1}'"},
        {"POST", {}, std::nullopt, "curl 'https://shop.test/' \\\n  -X 'POST'"},
        {"GET", {}, std::string("q"), "curl 'https://shop.test/' \\\n  -X 'GET' \\\n  --data-raw 'q'"},
        {" patch ", {}, std::nullopt, "curl 'https://shop.test/' \\\n  -X 'PATCH'"},
        {"HEAD", {}, std::nullopt, "curl 'https://shop.test/' \\\n  --head"},
        {"GET", {{"X-Say", "it's"}}, std::nullopt, "curl 'https://shop.test/' \\\n  -H 'X-Say: it'\\''s'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(curl_command_text(c.method, "https://shop.test/", c.headers, c.body), c.want) << c.method;
    }
}

} // namespace
} // namespace wyvel::calls
