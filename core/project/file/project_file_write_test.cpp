#include "core/project/file/project_file_write.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace wyvel::project {
namespace {

using wyvel::testing::mode_of;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

class WriteProjectFile : public wyvel::testing::TempFolderTest {};

TEST_F(WriteProjectFile, WritesOnceThenOnlyWithOverwrite) {
    ProjectSettings settings;
    settings.php = "8.3";
    settings.processes["queue"] = {std::nullopt, "php artisan queue:work", true, false, false};
    auto written = write_project_file(dir, settings, false);
    ASSERT_TRUE(written) << written.error().text;
    EXPECT_EQ(*written, dir / "wyvel.toml");
    const std::string text = read_file(*written);
    EXPECT_NE(text.find("php = \"8.3\""), std::string::npos) << text;
    EXPECT_EQ(mode_of(*written), 0644u);

    settings.php = "8.4";
    auto again = write_project_file(dir, settings, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ProjectError::Kind::conflict);
    EXPECT_EQ(again.error().text, "wyvel.toml already exists in " + dir.string() + ". Add --force to replace it.");
    EXPECT_EQ(read_file(dir / "wyvel.toml"), text);

    ASSERT_TRUE(write_project_file(dir, settings, true));
    EXPECT_NE(read_file(dir / "wyvel.toml").find("php = \"8.4\""), std::string::npos);
}

TEST_F(WriteProjectFile, ALinkIsReplacedNotWrittenThrough) {
    write_file(dir / "outside" / "secret.txt", "keep");
    std::filesystem::create_directories(dir / "site");
    std::filesystem::create_symlink(dir / "outside" / "secret.txt", dir / "site" / "wyvel.toml");
    EXPECT_FALSE(write_project_file(dir / "site", {}, false));  // a link there counts as a file
    ASSERT_TRUE(write_project_file(dir / "site", {}, true));
    EXPECT_EQ(read_file(dir / "outside" / "secret.txt"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "site" / "wyvel.toml"));
}

TEST_F(WriteProjectFile, SecretsAreRefusedWithTheFirstKindFound) {
    struct Case {
        const char* name;
        ProjectSettings settings;
        const char* text;
    };
    ProjectSettings one_env;
    one_env.env = {{"API_TOKEN", "abc"}, {"APP_ENV", "local"}};
    ProjectSettings two_env = one_env;
    two_env.env["DB_PASSWORD"] = "x";
    two_env.processes["w"] = {std::nullopt, "mysql -psecret", false, false, false};
    ProjectSettings commands;
    commands.processes["a"] = {std::nullopt, "mysql -psecret", false, false, false};
    commands.processes["b"] = {std::nullopt, "curl -u me:pw x", false, false, false};
    commands.processes["c"] = {std::string("TOKEN=abc"), "fine", false, false, false};
    ProjectSettings names;
    names.processes["c"] = {std::string("TOKEN=abc"), "fine", false, false, false};
    const Case cases[] = {
        {"one variable", one_env, "API_TOKEN looks like a secret, so Quenlo didn't write wyvel.toml. Keep secrets in .env."},
        {"variables before commands", two_env,
         "API_TOKEN and DB_PASSWORD look like secrets, so Quenlo didn't write wyvel.toml. Keep secrets in .env."},
        {"commands before names", commands,
         "The commands of processes a and b look like they have secrets in them, so Quenlo didn't write wyvel.toml. "
         "Keep secrets in .env."},
        {"a name", names,
         "The name of process c looks like it has a secret in it, so Quenlo didn't write wyvel.toml. Keep secrets in .env."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = write_project_file(dir, c.settings, true);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, ProjectError::Kind::invalid);
        EXPECT_EQ(written.error().text, c.text);
        EXPECT_FALSE(std::filesystem::exists(dir / "wyvel.toml"));
    }
}

TEST_F(WriteProjectFile, ErrorsReachTheEngineWithTheirStatus) {
    auto error = project_engine_error({ProjectError::Kind::conflict, "It exists.", {}});
    EXPECT_EQ(error.kind, engine::EngineErrorKind::project);
    EXPECT_EQ(error.text(), "It exists.");
    EXPECT_EQ(std::get<engine::SubsystemError>(error.carried).status, 409);
}

} // namespace
} // namespace wyvel::project
