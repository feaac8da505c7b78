#include "core/site_processes/first_visit.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::site_processes {
namespace {

TEST(ViteDevCommand, KnowsTheDevServerBehindEachRunner) {
    for (std::string_view command :
         {"npm run dev", "pnpm dev", "yarn dev", "bun run dev", "composer run dev", "composer dev", "npx vite",
          "npx --yes vite", "./node_modules/.bin/vite --host", "pnpm exec vite", "NODE_ENV=development npm run dev",
          "vite"}) {
        EXPECT_TRUE(is_vite_dev_command(command)) << command;
    }
    for (std::string_view command : {"", "npm dev", "npm start", "vite.cmd", "node vite", "npx vitest",
                                     "npm --prefix web run build", "npm", "php artisan queue:work"}) {
        EXPECT_FALSE(is_vite_dev_command(command)) << command;
    }
}

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

class HotFile : public TempFolderTest {};

TEST_F(HotFile, OnlyALaravelProjectWithoutBuiltAssetsOrHotFileWaits) {
    const auto site = dir;
    write_file(site / "artisan", "");
    EXPECT_FALSE(needs_vite_hot_file(site)) << "no vite config";
    write_file(site / "vite.config.mts", "");
    EXPECT_TRUE(needs_vite_hot_file(site));
    write_file(site / "public/build/manifest.json", "{}");
    EXPECT_FALSE(needs_vite_hot_file(site)) << "built assets";
    std::filesystem::remove(site / "public/build/manifest.json");
    write_file(site / "public/hot", "http://127.0.0.1:5173");
    EXPECT_FALSE(needs_vite_hot_file(site)) << "the dev server already runs";
    std::filesystem::remove(site / "public/hot");
    std::filesystem::remove(site / "artisan");
    EXPECT_FALSE(needs_vite_hot_file(site)) << "not Laravel";
}

} // namespace
} // namespace wyvel::site_processes
