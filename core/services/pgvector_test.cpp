#include "core/services/pgvector.hpp"

#include "core/base/testing/temp_folder.hpp"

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

} // namespace
} // namespace wyvel::services
