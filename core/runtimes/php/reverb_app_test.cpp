// The Reverb app built with this system's PHP 8.2 and a stand-in composer.phar that does what the
// real one would do to the folder, so the steps' command lines, folders, variables and failures
// can be seen without the package registry.
#include "core/base/testing/temp_folder.hpp"
#include "core/config/config.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/php_of.hpp"
#include "core/runtimes/php/reverb_app.hpp"
#include "core/runtimes/php/installs/system_php.hpp"

#include <gtest/gtest.h>

namespace wyvel::runtimes::php {
namespace {

using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// create-project makes artisan and .env.example; require adds the package folder. Each run notes
// its folder and variables in the data folder's steps.txt.
constexpr std::string_view fake_composer = R"(<?php
$note = dirname(__DIR__) . '/steps.txt';
file_put_contents($note, $argv[1] . ' ' . getcwd() . ' ' . getenv('NO_COLOR') . ' ' . getenv('COMPOSER_HOME') . "\n", FILE_APPEND);
if ($argv[1] === 'create-project') {
    if (getenv('FAIL_CREATE')) { fwrite(STDERR, "  Could not find package\n\n  \n"); exit(1); }
    mkdir($argv[3], 0777, true);
    file_put_contents($argv[3] . '/artisan', '<?php file_put_contents(".env", "APP_KEY=base64:k\n", FILE_APPEND);');
    file_put_contents($argv[3] . '/.env.example', "APP_NAME=Reverb\n");
} elseif ($argv[1] === 'require') {
    mkdir('vendor/laravel/reverb', 0777, true);
    file_put_contents('required.txt', $argv[2]);
}
)";

asio::awaitable<Status> prepare_into(std::shared_ptr<engine::Engine> engine, ReverbAppRequest request,
                                     std::expected<fs::path, std::string>* out) {
    *out = co_await install_composer_and_app(std::move(engine), std::move(request));
    co_return Status{};
}

asio::awaitable<Status> step_into(SetupStep step, std::expected<void, std::string>* out) {
    *out = co_await run_setup_step(std::move(step), std::chrono::seconds(10));
    co_return Status{};
}

class ReverbApp : public testing::TempFolderTest {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/php8.2")) GTEST_SKIP() << "php8.2-cli is missing";
        engine = engine::testing::test_engine(dir / "home");
        config_of(*engine)->php_version = "8.2";
        tool_env_of(*engine).path = "/usr/bin:/bin";
        php_of(*engine) = std::make_shared<PhpState>(data_dir_of(*engine));
        write_file(data_dir_of(*engine) / "bin" / "composer.phar", std::string(fake_composer));
        app = data_dir_of(*engine) / "services" / "reverb";
    }

    std::expected<fs::path, std::string> prepare() {
        ReverbAppRequest request;
        request.version = "1.12";
        request.app = app;
        request.composer_origin = "http://127.0.0.1:9";  // composer.phar is there already
        request.progress = [this](std::string text) { progress.push_back(std::move(text)); };
        request.step_limit = std::chrono::seconds(30);
        Runtime rt{2};
        std::expected<fs::path, std::string> out;
        EXPECT_TRUE(rt.block_on([&] { return prepare_into(engine, request, &out); }));
        return out;
    }

    std::shared_ptr<engine::Engine> engine;
    fs::path app;
    std::vector<std::string> progress;
};

TEST_F(ReverbApp, TheAppIsBuiltOnceAndThenTakenAsItIs) {
    // An incomplete app is thrown away whole.
    write_file(app / "artisan", "old");
    write_file(app / "stale.txt", "old");
    auto built = prepare();
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(*built, app / "artisan");
    EXPECT_FALSE(fs::exists(app / "stale.txt"));
    EXPECT_TRUE(fs::exists(data_dir_of(*engine) / "runtimes" / "php" / "8.2" / "php"));
    const auto home = (data_dir_of(*engine) / "composer").string();
    EXPECT_EQ(read_file(data_dir_of(*engine) / "steps.txt"),
              "create-project " + data_dir_of(*engine).string() + " 1 " + home + "\nrequire " + app.string() +
                  " 1 " + home + "\n");
    EXPECT_EQ(read_file(app / "required.txt"), "laravel/reverb:^1.12");
    EXPECT_EQ(read_file(app / ".env"), "APP_NAME=Reverb\nAPP_KEY=base64:k\n");
    EXPECT_EQ(progress, (std::vector<std::string>{"Downloading Laravel", "Downloading Reverb"}));

    // Complete: nothing runs, nothing is shown.
    progress.clear();
    fs::remove(data_dir_of(*engine) / "steps.txt");
    ASSERT_TRUE(prepare());
    EXPECT_FALSE(fs::exists(data_dir_of(*engine) / "steps.txt"));
    EXPECT_TRUE(progress.empty());
}

TEST_F(ReverbApp, AFailedStepIsToldByItsLastErrorLine) {
    ::setenv("FAIL_CREATE", "1", 1);
    auto failed = prepare();
    ::unsetenv("FAIL_CREATE");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Creating the Reverb app failed:   Could not find package");

    SetupStep silent{"/bin/sh", {"-c", "echo out; exit 3"}, {}, dir, "Preparing Reverb"};
    Runtime rt{1};
    std::expected<void, std::string> ran;
    ASSERT_TRUE(rt.block_on([&] { return step_into(silent, &ran); }));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "Preparing Reverb failed: ");
    SetupStep missing{dir / "nowhere", {}, {}, dir, "Installing Reverb"};
    ASSERT_TRUE(rt.block_on([&] { return step_into(missing, &ran); }));
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().starts_with("Installing Reverb: ")) << ran.error();
}

} // namespace
} // namespace wyvel::runtimes::php
