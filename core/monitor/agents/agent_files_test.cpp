#include "core/monitor/agents/agent_files.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/engine/listening.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/testing/test_engine.hpp"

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
    EXPECT_NE(text.find("const RECORD = true;"), std::string::npos);
    EXPECT_NE(fill_php_bootstrap(1, true, "00", false).find("const RECORD = false;"), std::string::npos);
}

TEST(PhpBootstrap, TheBatchSocketIsNamedOnlyWhenPhpCanQuoteItAndASocketCanHoldIt) {
    const auto socket = batch_socket_path("/home/me/.local/share/Quenlo", "00ff");
    EXPECT_EQ(socket.parent_path(), std::filesystem::path("/home/me/.local/share/Quenlo/generated/php"));
    EXPECT_NE(socket, batch_socket_path("/home/me/.local/share/Quenlo", "00fe"));
    EXPECT_TRUE(batch_socket_path("/home/me", "").empty());
    EXPECT_TRUE(batch_socket_path("/" + std::string(100, 'h'), "00ff").empty());
    EXPECT_NE(fill_php_bootstrap(1, false, "00", true, socket).find("const BATCH_SOCKET = '" + socket.string() + "';"),
              std::string::npos);
    for (const char* path : {"/tmp/it's.sock", "/tmp/back\\slash.sock"})
        EXPECT_NE(fill_php_bootstrap(1, false, "00", true, path).find("const BATCH_SOCKET = '';"), std::string::npos)
            << path;
}

TEST(PhpBootstrap, ATokenWithAnythingButHexDigitsIsLeftOutAndDetailsCanBeOff) {
    for (const char* token : {"abc'; system('id'); '", "12 34", "g0"}) {
        const auto text = fill_php_bootstrap(1, false, token);
        EXPECT_NE(text.find("const TOKEN = '';"), std::string::npos) << token;
        EXPECT_NE(text.find("const LARAVEL = false;"), std::string::npos);
    }
}

TEST(PhpBootstrap, TheWriterPutsBothFilesInPlacePrivatelyAndClearsTheOldProviderFolder) {
    wyvel::testing::TempFolder home;
    auto engine = engine::testing::test_engine(home.path());
    engine::update_listening(*engine, [](engine::Listening& l) { l.dumps = 40404; });
    const auto folder = home.path() / "generated" / "php";
    std::filesystem::create_directories(folder / "laravel" / "old");
    ASSERT_TRUE(write_laravel_provider(*engine));
    EXPECT_FALSE(std::filesystem::exists(folder / "laravel"));
    const auto bootstrap = wyvel::testing::read_file(prepend_php_path(home.path()));
    EXPECT_NE(bootstrap.find("const PORT = 40404;"), std::string::npos);
    EXPECT_NE(wyvel::testing::read_file(folder / "wyvel-laravel.php").find("class InsightsProvider"), std::string::npos);
    for (const auto& file : {folder / "wyvel-laravel.php", prepend_php_path(home.path())}) {
        const auto perms = std::filesystem::status(file).permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);
    }
}

// With nothing recorded no PHP process need load the agent, but a file that servers already
// load is never taken away from under them.
TEST(PhpBootstrap, TheBootstrapGoesAtStartOnlyWhenNeitherRequestsNorDumpsAreRecorded) {
    const struct {
        bool record, dumps;
        BootstrapMoment moment;
        bool present_before;
        const char* expected;  // the agent's RECORD line, or null for no bootstrap
    } cases[] = {
        {true, true, BootstrapMoment::start, false, "const RECORD = true;"},
        {false, true, BootstrapMoment::start, true, "const RECORD = false;"},
        {false, false, BootstrapMoment::start, true, nullptr},
        {false, false, BootstrapMoment::change, false, nullptr},
        {false, false, BootstrapMoment::change, true, "const RECORD = false;"},
        {true, false, BootstrapMoment::change, false, "const RECORD = true;"},
    };
    for (const auto& c : cases) {
        wyvel::testing::TempFolder home;
        auto engine = engine::testing::test_engine(home.path());
        ASSERT_TRUE(engine::change_settings(*engine, [&](config::Config& config) {
            config.record_requests = c.record;
            config.capture_dumps = c.dumps;
        }));
        const auto bootstrap = prepend_php_path(home.path());
        if (c.present_before) {
            wyvel::testing::write_file(bootstrap, "<?php // earlier");
            wyvel::testing::write_file(lazy_agent_php_path(home.path()), "<?php // earlier");
        }
        ASSERT_TRUE(write_laravel_provider(*engine, c.moment));
        const auto label = ::testing::Message() << "record=" << c.record << " dumps=" << c.dumps
                                                << " start=" << (c.moment == BootstrapMoment::start);
        if (!c.expected) {
            EXPECT_FALSE(std::filesystem::exists(bootstrap)) << label;
            EXPECT_FALSE(std::filesystem::exists(lazy_agent_php_path(home.path()))) << label;
            continue;
        }
        // Unrecorded, the bootstrap only points at the agent, loaded for what needs it.
        const auto agent = c.record ? bootstrap : lazy_agent_php_path(home.path());
        EXPECT_NE(wyvel::testing::read_file(agent).find(c.expected), std::string::npos) << label;
        const auto points = wyvel::testing::read_file(bootstrap).find("require_once __DIR__ . '/wyvel-agent.php'");
        EXPECT_EQ(points != std::string::npos, !c.record) << label;
    }
}

} // namespace
} // namespace wyvel::monitor
