#include "core/sites/folders/site_files.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace wyvel::sites {
namespace {

namespace fs = std::filesystem;

TEST(SiteRelativeFolder, InsideIsRelativeAndOutsideIsRefused) {
    wyvel::testing::TempFolder tmp;
    const auto site = tmp.path() / "shop";
    fs::create_directories(site / "calls");
    fs::create_directory_symlink(site / "calls", tmp.path() / "link-to-calls");
    struct Case {
        std::string given;
        std::string want;
    } cases[] = {
        {"api\\calls", "api\\calls"},
        {"calls/saved", "calls/saved"},
        {(site / "calls" / "new" / "deeper").string(), "calls/new/deeper"},
        {site.string(), ""},
        {(tmp.path() / "link-to-calls" / "x").string(), "calls/x"},
        {tmp.path().string(), tmp.path().string() + " isn't inside the site's folder, " + site.string() + ". Pick a folder inside it."},
        {(site / ".." / "blog").string(),
         (tmp.path() / "blog").string() + " isn't inside the site's folder, " + site.string() + ". Pick a folder inside it."},
        {"../blog", "../blog isn't inside the site's folder, " + site.string() + ". Pick a folder inside it."},
        {std::string("calls\0x", 7), "The folder's path holds a NUL character, which the system can't take. Remove it, then try again."},
    };
    for (const auto& c : cases) {
        auto got = site_relative_folder(site, c.given);
        EXPECT_EQ(got ? *got : got.error().text(), c.want) << c.given;
    }
}

} // namespace
} // namespace wyvel::sites
