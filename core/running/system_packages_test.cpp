#include "core/running/system_packages.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wyvel::running {
namespace {

bool have_dpkg() { return std::system("command -v dpkg-query >/dev/null 2>&1") == 0; }

TEST(SystemPackages, DpkgTellsInstalledFromUnknown) {
    if (!have_dpkg()) GTEST_SKIP() << "dpkg-query is missing";
    auto unknown = dpkg_package_installed("wyvel-no-such-package");
    ASSERT_TRUE(unknown) << unknown.error().message();
    EXPECT_FALSE(*unknown);
    auto known = dpkg_package_installed("dpkg");
    ASSERT_TRUE(known) << known.error().message();
    EXPECT_TRUE(*known);

    // One unknown name doesn't hide the known ones.
    constexpr std::string_view names[] = {"wyvel-no-such-package", "dpkg"};
    auto versions = dpkg_installed_versions(names);
    ASSERT_TRUE(versions) << versions.error().message();
    EXPECT_EQ(versions->size(), 1u);
    ASSERT_TRUE(versions->contains("dpkg"));
    EXPECT_FALSE(versions->at("dpkg").empty());
}

TEST(SystemPackages, UpstreamVersion) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"18.19.0+dfsg-6~deb12u2", "18.19.0"},
        {"20.20.2-1nodesource1+repack1", "20.20.2"},
        {"2:1.19~1", "1.19"},
        {"1:3.1", "3.1"},
        {"3.1.7+really3.1.2-0+deb12u1", "3.1.2"},
        {"3.11.2-1+b1", "3.11.2"},
        {"2.5.5-1+deb12u2", "2.5.5"},
        {"", ""},
    };
    for (auto [dpkg, upstream] : cases) EXPECT_EQ(upstream_version(dpkg), upstream) << dpkg;
}

} // namespace
} // namespace wyvel::running
