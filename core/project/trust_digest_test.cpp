#include "core/project/trust_digest.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace wyvel::project {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

namespace fs = std::filesystem;

class TrustDigest : public TempFolderTest {};

// Worked layouts; the digests were computed apart from this code, with sha256sum.
TEST_F(TrustDigest, EmptyFolderMatchesTheWorkedLayout) {
    ProjectFile empty;
    EXPECT_EQ(trust_view_json(project_trust_view(dir, empty)),
              R"({"env":{},"hooks":false,"processes":{},"services":{},"unreadable":false})");
    EXPECT_EQ(project_trust_digest(dir, empty), "66726b7403077121ea6f5a2f4d1fcc7fcaa5ab3e5f89fe84abe41d96d007af51");
    EXPECT_EQ(project_trust_digests(dir, empty),
              (config::FingerprintParts{"e452fd98cc84c3833371ad44b8c4d3c85e27e5b989e5326f3b8649247333c141",
                                        "9cc96117a7dec97a0e78fa2369747126cd47992166d6bf7b7fb5cab3656b804e",
                                        "71feb568a80dc5ba1788c81104bb1af50136418815abd5b5f6cb6d01fc95eaf4"}));
    EXPECT_EQ(folder_fingerprint(dir), "66726b7403077121ea6f5a2f4d1fcc7fcaa5ab3e5f89fe84abe41d96d007af51");
}

TEST_F(TrustDigest, QueueAndPostgresMatchTheWorkedLayout) {
    fs::create_directory(dir / ".git");
    write_file(dir / "wyvel.toml", R"(
php = "8.4"
[env]
APP_ENV = "local"
[processes.queue]
name = "Queue"
command = "php artisan queue:work"
keep_running = true
[services.postgres]
version = "16"
extensions = ["postgis"]
)");
    ProjectFile project = read_project_files(dir, "test");
    ASSERT_TRUE(project.problems.empty());
    EXPECT_EQ(trust_view_json(project_trust_view(dir, project)),
              R"({"env":{"APP_ENV":"local"},"hooks":true,"processes":{"queue":{"command":"php artisan queue:work",)"
              R"("keep_running":true,"once":false,"start_on_visit":false}},"services":{"postgres":{"extensions":)"
              R"(["postgis"],"version":"16"}},"unreadable":false})");
    EXPECT_EQ(project_trust_digest(dir, project), "3c56d0a8122e1613204a2aa08dfea9e3b5a76436cd9103f3010f98958a34b29c");
    EXPECT_EQ(project_trust_digests(dir, project),
              (config::FingerprintParts{"4c528879381d28377b981849cdff8f91a5662e6de644e37907be0ec3be5759ed",
                                        "90d98d0c2090d5beadbda9f39492de9f18f866d89c150d6d80203e1b185efe91",
                                        "b2c3331a0764ef9b73be1b63183c60223962cd71261ac517812e9bf5035955bf"}));
    EXPECT_EQ(folder_fingerprint(dir), project_trust_digest(dir, project));
}

TEST_F(TrustDigest, OnlyWhatRunsChangesTheDigests) {
    ProjectFile base;
    base.settings.env["A"] = "1";
    base.settings.processes["queue"] = {"Queue", "run", true, false, false};
    base.settings.services["postgres"] = {"16", {"postgis", "vector"}};
    const auto parts = project_trust_digests(dir, base);
    const auto whole = project_trust_digest(dir, base);

    ProjectFile cosmetic = base;
    cosmetic.settings.processes["queue"].name = "Worker";
    cosmetic.settings.php = "8.3";
    cosmetic.settings.node = "22";
    cosmetic.settings.docroot = "web";
    cosmetic.settings.aliases = {"x"};
    cosmetic.settings.secure = true;
    cosmetic.settings.services["postgres"].extensions = {"vector", "postgis", "vector"};
    EXPECT_EQ(project_trust_digest(dir, cosmetic), whole);
    EXPECT_EQ(project_trust_digests(dir, cosmetic), parts);

    ProjectFile env = base;
    env.settings.env["A"] = "2";
    auto env_parts = project_trust_digests(dir, env);
    EXPECT_NE(project_trust_digest(dir, env), whole);
    EXPECT_NE(env_parts.env, parts.env);
    EXPECT_EQ(env_parts.runs, parts.runs);
    EXPECT_EQ(env_parts.folder, parts.folder);

    ProjectFile extension = base;
    extension.settings.services["postgres"].extensions.push_back("cube");
    EXPECT_NE(project_trust_digests(dir, extension).runs, parts.runs);

    ProjectFile no_version = base;
    no_version.settings.services["postgres"].version.reset();
    EXPECT_NE(project_trust_digest(dir, no_version), whole);

    fs::create_directory(dir / ".git");
    auto git_parts = project_trust_digests(dir, base);
    EXPECT_NE(project_trust_digest(dir, base), whole);
    EXPECT_NE(git_parts.folder, parts.folder);
    EXPECT_EQ(git_parts.runs, parts.runs);
    EXPECT_EQ(git_parts.env, parts.env);
}

TEST_F(TrustDigest, TextsAndOrderAreByteExact) {
    TrustView view;
    view.env["NOTE"] = "a\nb\"c\\d/\x7f\x01\x1f\tcaf\xc3\xa9";
    view.processes["Queue"] = {std::nullopt, "x", false, false, false};
    view.processes["queue"] = {std::nullopt, "y", false, true, false};
    view.services["redis"] = {std::nullopt, {}};
    EXPECT_EQ(trust_view_json(view),
              "{\"env\":{\"NOTE\":\"a\\nb\\\"c\\\\d/\x7f\\u0001\\u001f\\tcaf\xc3\xa9\"},\"hooks\":false,"
              "\"processes\":{\"Queue\":{\"command\":\"x\",\"keep_running\":false,\"once\":false,\"start_on_visit\":"
              "false},\"queue\":{\"command\":\"y\",\"keep_running\":false,\"once\":true,\"start_on_visit\":false}},"
              "\"services\":{\"redis\":{\"extensions\":[],\"version\":null}},\"unreadable\":false}");
}

TEST_F(TrustDigest, UnreadableFileChangesTheFingerprint) {
    const std::string empty = folder_fingerprint(dir);
    write_file(dir / "target.toml", "");
    ASSERT_EQ(::symlink("target.toml", (dir / "wyvel.toml").c_str()), 0);
    const std::string linked = folder_fingerprint(dir);
    EXPECT_NE(linked, empty);
    fs::remove(dir / "wyvel.toml");
    write_file(dir / "wyvel.toml", std::string("\xff\xfe", 2));
    EXPECT_EQ(folder_fingerprint(dir), linked);
}

} // namespace
} // namespace wyvel::project
