#include "app/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

using namespace wyvel::app;

namespace {

struct Table {
    std::vector<std::string> keys, packed;
    std::vector<AssetEntry> entries;
    std::vector<std::string> plain;
    Table(std::vector<std::pair<std::string, std::string>> files) {
        for (auto& [key, bytes] : files) {
            std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
            std::size_t size = out.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                  reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
            out.resize(size);
            keys.push_back(key);
            packed.push_back(out);
            plain.push_back(bytes);
        }
        for (std::size_t i = 0; i < keys.size(); ++i)
            entries.push_back({keys[i].c_str(), reinterpret_cast<const unsigned char*>(packed[i].data()), packed[i].size(),
                               plain[i].size()});
    }
};

} // namespace

TEST(Assets, LooksUpWithFallbacksToTheStartPage) {
    std::string script(100000, 'x');
    Table table({{"/assets/app.js", script}, {"/docs.html", "docs"}, {"/guide/index.html", "guide"},
                 {"/index.html", "<html>start</html>"}});
    struct Case {
        const char* path;
        const char* key;
    };
    for (auto [path, key] : std::initializer_list<Case>{{"/", "/index.html"},
                                                        {"", "/index.html"},
                                                        {"/index.html", "/index.html"},
                                                        {"/assets/app.js", "/assets/app.js"},
                                                        {"/assets/missing.js", "/index.html"},
                                                        {"/docs", "/docs.html"},
                                                        {"/guide/", "/guide/index.html"},
                                                        {"/%61ssets/app.js", "/assets/app.js"},
                                                        {"/bad%zz", "/index.html"},
                                                        {"/nul%00", "/index.html"}}) {
        auto answer = answer_asset(table.entries, path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->key, key) << path;
    }
    auto js = answer_asset(table.entries, "/assets/app.js");
    EXPECT_EQ(js->bytes, script);
    EXPECT_EQ(js->mime, "text/javascript; charset=utf-8");
    EXPECT_FALSE(js->html);
    EXPECT_EQ(js->cache_control, "max-age=31536000, immutable");
    EXPECT_TRUE(answer_asset(table.entries, "/")->html);
    EXPECT_EQ(answer_asset(table.entries, "/")->cache_control, "no-cache");
    EXPECT_EQ(answer_asset(table.entries, "/assets/missing.js")->cache_control, "no-cache") << "the start page standing in";
    Table no_start({{std::string("/a.js"), std::string("x")}});
    EXPECT_FALSE(answer_asset(no_start.entries, "/b")) << "no start page";
}

TEST(Assets, TheBuiltTableIsSortedAndHoldsAStartPage) {
    auto table = embedded_assets();
    ASSERT_FALSE(table.empty());
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(std::string_view(table[i - 1].key), std::string_view(table[i].key));
    auto start = answer_asset(table, "/");
    ASSERT_TRUE(start);
    EXPECT_NE(start->bytes.find("<title>Quenlo</title>"), std::string::npos);
    // Both policies apply to the page, so the stricter wins: the page's own must not narrow the header's.
    EXPECT_NE(start->bytes.find("content=\"" + std::string(content_security_policy) + "\""), std::string::npos)
        << start->bytes;
}
