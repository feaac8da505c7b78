#include "core/services/sites/local_credentials.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/secrets_file.hpp"

#include <gtest/gtest.h>

namespace wyvel::services {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;
using wyvel::testing::write_file;

using LocalCredentialsFile = TempFolderTest;

TEST_F(LocalCredentialsFile, MadeOnceThenKept) {
    auto first = load_local_credentials(dir);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(valid_services_key(first->services_key)) << first->services_key;
    EXPECT_TRUE(valid_storage_secret_key(first->storage_secret_key)) << first->storage_secret_key;
    auto path = config::secrets_path(dir, local_credentials_file);
    EXPECT_EQ(mode_of(path), 0600u);

    auto again = load_local_credentials(dir);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
}

TEST_F(LocalCredentialsFile, InstallsGetTheirOwnKeys) {
    // Two fresh draws that agree would mean fixed values.
    EXPECT_NE(random_local_credentials(), random_local_credentials());
}

TEST_F(LocalCredentialsFile, AValueOfTheWrongFormIsReplacedTheOtherKept) {
    auto path = config::secrets_path(dir, local_credentials_file);
    std::filesystem::create_directories(path.parent_path());
    write_file(path, R"({"servicesKey": "ab-cd", "storageSecretKey": "qwert-yuiopa"})");
    auto loaded = load_local_credentials(dir);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(valid_services_key(loaded->services_key));
    EXPECT_EQ(loaded->storage_secret_key, "qwert-yuiopa");
    EXPECT_EQ(*load_local_credentials(dir), *loaded);
}

TEST_F(LocalCredentialsFile, FormsOfTheKeys) {
    for (auto good : {"abcde", "zzzzz"}) EXPECT_TRUE(valid_services_key(good)) << good;
    for (auto bad : {"", "abcd", "abcdef", "Abcde", "abc1e"}) EXPECT_FALSE(valid_services_key(bad)) << bad;
    EXPECT_TRUE(valid_storage_secret_key("abcde-fghijk"));
    for (auto bad : {"abcdefghijkl", "abcde-fghij", "abcd-efghijk", "abcde-fghiJk", "abcde_fghijk"})
        EXPECT_FALSE(valid_storage_secret_key(bad)) << bad;
}

TEST_F(LocalCredentialsFile, AnUnsavableFileIsAnError) {
    // A secrets folder that is a file: nothing can be saved, so no keys are handed out.
    write_file(dir / "secrets", "x");
    EXPECT_FALSE(load_local_credentials(dir));
}

} // namespace
} // namespace wyvel::services
