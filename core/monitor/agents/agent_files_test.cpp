#include "core/monitor/agents/agent_files.hpp"

#include <gtest/gtest.h>

namespace wyvel::monitor {
namespace {

TEST(PhpBootstrap, FillsEveryPlaceholderWithThisRunsValues) {
    const auto text = fill_php_bootstrap(41234, true, "00ff00AA");
    EXPECT_EQ(text.find("__WYVEL_"), std::string::npos);
    EXPECT_NE(text.find("const TOKEN = '00ff00AA';"), std::string::npos);
    EXPECT_NE(text.find("const PORT = 41234;"), std::string::npos);
    EXPECT_NE(text.find("const SLOW_QUERY_MS = 100.0;"), std::string::npos);
    EXPECT_NE(text.find("const LARAVEL = true;"), std::string::npos);
    EXPECT_NE(text.find("const LARAVEL_MANIFEST = 'bootstrap/cache/wyvel-packages.php';"), std::string::npos);
    EXPECT_NE(text.find("const MAX_TEXT = 262144;"), std::string::npos);
    EXPECT_NE(text.find("const EXPLAIN_MAX = 65536;"), std::string::npos);
    EXPECT_NE(text.find("const BATCH_BYTES = 1048576;"), std::string::npos);
}

TEST(PhpBootstrap, ATokenWithAnythingButHexDigitsIsLeftOutAndDetailsCanBeOff) {
    for (const char* token : {"abc'; system('id'); '", "12 34", "g0"}) {
        const auto text = fill_php_bootstrap(1, false, token);
        EXPECT_NE(text.find("const TOKEN = '';"), std::string::npos) << token;
        EXPECT_NE(text.find("const LARAVEL = false;"), std::string::npos);
    }
}

} // namespace
} // namespace wyvel::monitor
