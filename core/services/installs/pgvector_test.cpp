#include "core/services/installs/pgvector.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/engine/testing/test_engine.hpp"
#include "core/services/board.hpp"
#include "core/services/services_of.hpp"
#include "tests/support/publisher.hpp"

#include <gtest/gtest.h>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;

class PgvectorControl : public wyvel::testing::TempFolderTest {};

TEST_F(PgvectorControl, OnlyAControlFileUpToThreeLevelsDownCounts) {
    struct Case {
        const char* what;
        std::string file;    // made as a file, "" for none
        std::string folder;  // made as a folder, "" for none
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"where PostgreSQL keeps it", "share/extension/vector.control", "", "share/extension"},
        {"in the install folder itself", "vector.control", "", ""},
        {"three levels down", "a/b/c/vector.control", "", "a/b/c"},
        {"four levels down", "a/b/c/d/vector.control", "", std::nullopt},
        {"a folder of that name", "", "share/extension/vector.control", std::nullopt},
        {"another name", "share/extension/Vector.control", "", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto install = dir / std::to_string(n++);
        fs::create_directories(install);
        if (!c.file.empty()) wyvel::testing::write_file(install / c.file, "x");
        if (!c.folder.empty()) fs::create_directories(install / c.folder);
        auto found = find_pgvector_control(install);
        if (!c.found) {
            EXPECT_EQ(found, std::nullopt);
        } else {
            EXPECT_EQ(found, c.found->empty() ? install : install / *c.found);
        }
    }
    EXPECT_EQ(find_pgvector_control(dir / "missing"), std::nullopt);
}

using SharedBuilds = std::shared_ptr<const std::vector<downloads::Build>>;

asio::awaitable<downloads::InstallResult<SharedBuilds>> answer_builds(downloads::InstallResult<SharedBuilds> answer) {
    co_return answer;
}

// The background task against a builds list the test chooses; nothing of it reaches the user.
class PgvectorTaskTest : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        wyvel::testing::write_file(install_ / "lib/plpgsql.so", "x");
        wyvel::testing::write_file(install_ / "share/extension/plpgsql.control", "x");
    }

    void list(downloads::InstallResult<SharedBuilds> answer) {
        services_of(*engine_)->builds_list = [answer](bool) { return answer_builds(answer); };
    }

    void run_task(std::string major) {
        auto task = [](PgvectorTask t) -> asio::awaitable<bool> {
            co_await install_pgvector(std::move(t));
            co_return true;
        };
        wyvel::testing::run(task(PgvectorTask{std::move(major), install_, engine_}));
    }

    downloads::Build pgvector(std::string version, std::string url) const {
        return downloads::Build{"pgvector", std::move(version), "linux", "x86_64", {{std::move(url), std::string(64, 'a'), 1}}};
    }

    fs::path install_ = dir / "services/postgres/16.15.0";
    std::shared_ptr<engine::Engine> engine_ = engine::testing::test_engine(dir / "data");
    wyvel::testing::Publisher publisher_;
};

TEST_F(PgvectorTaskTest, NoListNoFittingBuildOrAFailedDownloadLeaveTheInstallAsItWas) {
    list(downloads::unavailable("Quenlo's builds list couldn't be downloaded (no connection)."));
    run_task("16");

    // Only a build for another major: nothing is fetched.
    list(std::make_shared<const std::vector<downloads::Build>>(
        std::vector{pgvector("0.8.0+pg17", publisher_.origin() + "/pg17.tar.gz")}));
    run_task("14");
    EXPECT_TRUE(publisher_.requests().empty());

    list(std::make_shared<const std::vector<downloads::Build>>(
        std::vector{pgvector("0.8.0+pg16", publisher_.origin() + "/missing.tar.gz")}));
    run_task("16");
    EXPECT_EQ(publisher_.requests_for("/missing.tar.gz").size(), 1u);
    EXPECT_EQ(find_pgvector_control(install_), std::nullopt);
    EXPECT_FALSE(fs::exists(install_ / "lib/vector.so"));
}

} // namespace
} // namespace wyvel::services
