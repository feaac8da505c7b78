#include "app/install/update_checks.hpp"
#include "core/base/text/base64.hpp"
#include "core/base/testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace wyvel;
using namespace wyvel::app;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A key pair made with minisign itself, and a manifest signed with it (pre-hashed, as it signs by default).
struct Signed {
    wyvel::testing::TempFolder folder;
    std::string key_b64;
    bool made = false;
    std::string sign(const std::string& text) {
        std::ofstream(folder / "latest.json") << text;
        const std::string command = "minisign -S -s '" + (folder / "k.key").string() + "' -m '" + (folder / "latest.json").string() +
                                    "' >/dev/null 2>&1 </dev/null";
        if (std::system(command.c_str()) != 0) return {};
        return read(folder / "latest.json.minisig");
    }
    Signed() {
        const std::string command = "minisign -G -W -p '" + (folder / "k.pub").string() + "' -s '" + (folder / "k.key").string() +
                                    "' >/dev/null 2>&1 </dev/null";
        made = std::system(command.c_str()) == 0;
        if (made) key_b64 = base64_encode(read(folder / "k.pub"));
    }
};

} // namespace

TEST(UpdateManifest, OnlyASignedNewerVersionIsOffered) {
    Signed keys;
    if (!keys.made) GTEST_SKIP() << "minisign is missing";
    const std::string newer = R"({"version":"0.21.0","notes":"Faster.","url":"https://x/quenlo.AppImage"})";
    auto offer = read_update_manifest(newer, keys.sign(newer), keys.key_b64, "0.20.0");
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(*offer);
    EXPECT_EQ((*offer)->version, "0.21.0");
    EXPECT_EQ((*offer)->notes, "Faster.");
    const std::string same = R"({"version":"0.20.0","url":"https://x/q"})";
    auto none = read_update_manifest(same, keys.sign(same), keys.key_b64, "0.20.0");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Signed, then changed; or signed by another key.
    const auto signature = keys.sign(newer);
    EXPECT_EQ(read_update_manifest(R"({"version":"9.0.0","url":"https://evil/q"})", signature, keys.key_b64, "0.20.0").error(),
              bad_update_signature);
    Signed other;
    EXPECT_EQ(read_update_manifest(newer, other.sign(newer), keys.key_b64, "0.20.0").error(), bad_update_signature);
    EXPECT_EQ(read_update_manifest(newer, "", keys.key_b64, "0.20.0").error(), bad_update_signature);
    const std::string broken = R"({"version":1})";
    EXPECT_NE(read_update_manifest(broken, keys.sign(broken), keys.key_b64, "0.20.0").error(), bad_update_signature);
}

TEST(UpdateChecks, StatusAndDailyInterval) {
    EXPECT_EQ(update_status_value(UpdateStatus{"0.20.0", {}, {}, {}}).dump(), R"({"current":"0.20.0"})");
    EXPECT_EQ(update_status_value(UpdateStatus{"0.20.0", "0.21.0", "n", 5}).dump(),
              R"({"available":"0.21.0","current":"0.20.0","lastCheckedMs":5,"notes":"n"})");
    EXPECT_EQ(daily_interval_ms(0), 73'440'000);
    EXPECT_EQ(daily_interval_ms(2000), 99'360'000);
    EXPECT_EQ(daily_interval_ms(2001), 73'440'000);
}
