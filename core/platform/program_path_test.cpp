#include "core/platform/program_path.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::platform {
namespace {

namespace fs = std::filesystem;
using ProgramPath = wyvel::testing::TempFolderTest;

TEST_F(ProgramPath, TheFirstExecutableOfTheNameWins) {
    wyvel::testing::write_file(dir / "a" / "node", "not executable");
    wyvel::testing::write_file(dir / "b" / "node", "#!/bin/sh\n");
    fs::permissions(dir / "b" / "node", fs::perms::owner_all);
    wyvel::testing::write_file(dir / "c" / "node", "#!/bin/sh\n");
    fs::permissions(dir / "c" / "node", fs::perms::owner_all);
    fs::create_directories(dir / "d" / "node");
    const auto path = (dir / "d").string() + "::relative:" + (dir / "a").string() + ":" + (dir / "b").string() + ":" +
                      (dir / "c").string();
    EXPECT_EQ(program_on_path("node", path), dir / "b" / "node");
    EXPECT_EQ(program_on_path("node", (dir / "a").string()), std::nullopt);
    EXPECT_EQ(program_on_path("../b/node", (dir / "a").string()), std::nullopt) << "a name, not a path";
    EXPECT_EQ(program_on_path("node", ""), std::nullopt);
}

} // namespace
} // namespace wyvel::platform
