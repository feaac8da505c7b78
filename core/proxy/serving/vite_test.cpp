#include "core/proxy/serving/vite.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/proxy/in_process.hpp"

#include <gtest/gtest.h>

namespace wyvel::proxy {
namespace {

TEST(Vite, HotFileAddresses) {
    struct Case {
        std::string text;
        std::optional<std::string> origin;
        std::string socket;
    };
    for (const auto& c : std::vector<Case>{
             {"http://localhost:5173", "http://localhost:5173", "127.0.0.1:5173"},
             {"http://localhost:5173///", "http://localhost:5173", "127.0.0.1:5173"},
             {"http://127.1.2.3:3000/base", "http://127.1.2.3:3000/base", "127.1.2.3:3000"},
             {"http://[::1]:5173", "http://[::1]:5173", "[::1]:5173"},
             {"http://localhost:+5173", "http://localhost:+5173", "127.0.0.1:5173"},
             {"http://localhost", {}, ""},
             {"http://[::1]", {}, ""},
             {"https://localhost:5173", {}, ""},
             {"http://0.0.0.0:5173", {}, ""},
             {"http://192.168.1.20:5173", {}, ""},
             {"http://localhost:65536", {}, ""},
             {"http://user@localhost:5173", {}, ""},
             {"http://localhost:5173\nhttp://localhost:5174", {}, ""},
         }) {
        auto parsed = parse_vite_hot(c.text);
        ASSERT_EQ(parsed.has_value(), c.origin.has_value()) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->origin, *c.origin);
        auto socket = parsed->socket_address;
        auto address = socket.address().is_v6() ? "[" + socket.address().to_string() + "]" : socket.address().to_string();
        EXPECT_EQ(address + ":" + std::to_string(socket.port()), c.socket);
    }
}

TEST(Vite, WhichRequestsBelongToTheDevServer) {
    for (auto path : {"/@vite/client", "/@id/x", "/node_modules/.vite/deps/a.js", "/__vite_ping", "/resources/js/app.js"}) {
        EXPECT_TRUE(is_vite_path(path)) << path;
    }
    for (auto path : {"/resources/", "/resources/js/", "/resources/.env", "/resources/file.", "/Resources/js/app.js", "/"}) {
        EXPECT_FALSE(is_vite_path(path)) << path;
    }
    http::fields hmr;
    hmr.set(http::field::sec_websocket_protocol, "other ,  vite-hmr");
    EXPECT_TRUE(is_vite_request("/", hmr));
    http::fields shouting;
    shouting.set(http::field::sec_websocket_protocol, "VITE-HMR");
    EXPECT_FALSE(is_vite_request("/", shouting));
}

TEST(Vite, OriginRewrite) {
    const std::string origin = "http://[::1]:5173";
    EXPECT_EQ(vite_dev_server_url("<script src=\"http://[::1]:5173/resources/js/app.js\">", origin),
              "<script src=\"/resources/js/app.js\">");
    EXPECT_EQ(vite_dev_server_url("http://[::1]:5173/http://[::1]:5173/x", origin), "//x");
    EXPECT_EQ(vite_dev_server_url("http://[::1]:51734/ and http://[::1]:5173", origin),
              "http://[::1]:51734/ and http://[::1]:5173");
    EXPECT_EQ(vite_dev_server_url("HTTP://[::1]:5173/a", origin), "HTTP://[::1]:5173/a");
    EXPECT_EQ(vite_dev_server_url("xhttp://[::1]:5173/a", origin), "x/a");
    EXPECT_EQ(vite_dev_server_url("", origin), "");
}

asio::awaitable<int> rewrite_through(CollectingSink* sink, std::string type, std::string encoding) {
    ViteRewrite rewrite(*sink, "http://localhost:5173");
    AnswerHead head;
    head.headers.set(http::field::content_type, type);
    head.headers.set(http::field::content_length, "63");
    if (!encoding.empty()) head.headers.set(http::field::content_encoding, encoding);
    co_await rewrite.head(std::move(head));
    co_await rewrite.write("<script src=\"http://localhost:5173/@vite/client\">");
    co_await rewrite.write("</script><p>");
    co_await rewrite.end();
    co_return 0;
}

TEST(Vite, HtmlAnswersLoseTheOriginAndTheirLength) {
    struct Case {
        std::string type;
        std::string encoding;
        bool rewritten;
    };
    for (const auto& c : std::vector<Case>{{"text/html; charset=utf-8", "", true},
                                           {"text/html", "gzip", false},
                                           {"application/json", "", false}}) {
        CollectingSink sink(1000);
        testing::run(rewrite_through(&sink, c.type, c.encoding));
        auto answer = sink.take();
        bool has_length = false;
        for (const auto& [name, value] : answer.headers) has_length = has_length || name == "content-length";
        EXPECT_EQ(has_length, !c.rewritten) << c.type;
        EXPECT_EQ(answer.body, c.rewritten ? "<script src=\"/@vite/client\"></script><p>"
                                           : "<script src=\"http://localhost:5173/@vite/client\"></script><p>")
            << c.type;
        EXPECT_TRUE(sink.ended());
    }
}

} // namespace
} // namespace wyvel::proxy
