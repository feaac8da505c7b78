/*
 * Checks how the folder-trust store is read from and saved to trust.json, and how folders are
 * turned into the keys its records are found by. Each test works on real files, links and folders
 * inside the fixture's temporary `dir`. The store tests go round through disk: text is planted or
 * a store saved, then the exact bytes, the reread store or the file's mode are compared. The key
 * tests set resolved paths and device and inode numbers against what the library returns.
 */
#include "core/config/trust_file.hpp"

#include "core/base/testing/temp_folder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace wyvel::config {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::mode_of;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

namespace fs = std::filesystem;

using TrustFile = TempFolderTest;

// Fills the fields by position, so the order must follow TrustRecord's declaration. The two
// optional fields stay empty, and the fixed fingerprint and time let records built from the same
// path and identity compare equal.
TrustRecord record(std::string path, std::string identity) {
    return {std::move(path), std::move(identity), std::string(64, 'a'), std::nullopt, std::nullopt, 1700000000000};
}

TEST_F(TrustFile, MissingOrBrokenFileIsTheEmptyStore) {
    EXPECT_EQ(read_trust_file(dir), TrustStore{});
    EXPECT_EQ(read_trust_file(dir).version, 1u);
    EXPECT_FALSE(fs::exists(dir / "trust.json"));

    // This parses as JSON, but the folder entry has no identity and no grantedAt, so it stands for
    // a file of the wrong shape rather than broken syntax.
    write_file(dir / "trust.json", R"({"version": 1, "folders": [{"path": "/a", "fingerprint": "f"}]})");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(read_trust_file(dir), TrustStore{});
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(dir / "trust.json"));
    // With trust.json gone, one entry left in the folder means the unreadable content was kept
    // under another name, not deleted.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TrustFile, SavesVersionOneInTheWrittenForm) {
    // Version 0 goes in on purpose: the file must still say 1. The second record leaves out parts
    // and git, which must then be missing from the text rather than null, and its é must be
    // written unescaped.
    TrustStore store{0, {record("/s/blog", "1:2")}};
    store.folders[0].parts = FingerprintParts{"r", "e", "f"};
    store.folders[0].git = "g";
    store.folders.push_back(record("/s/é", "3:4"));
    ASSERT_TRUE(save_trust_store(dir, store));
    EXPECT_EQ(read_file(dir / "trust.json"), fmt::format(R"({{
  "version": 1,
  "folders": [
    {{
      "path": "/s/blog",
      "identity": "1:2",
      "fingerprint": "{0}",
      "parts": {{
        "runs": "r",
        "env": "e",
        "folder": "f"
      }},
      "git": "g",
      "grantedAt": 1700000000000
    }},
    {{
      "path": "/s/é",
      "identity": "3:4",
      "fingerprint": "{0}",
      "grantedAt": 1700000000000
    }}
  ]
}})",
                                                   std::string(64, 'a')));
    // The store in memory still holds version 0, while the file says 1, so it is brought in line
    // before the comparison.
    store.version = 1;
    EXPECT_EQ(read_trust_file(dir), store);

    ASSERT_TRUE(save_trust_store(dir, TrustStore{}));
    EXPECT_EQ(read_file(dir / "trust.json"), "{\n  \"version\": 1,\n  \"folders\": []\n}");
}

TEST_F(TrustFile, NewerStoreIsNeverWrittenBack) {
    // The unknown "newer" key would be lost if the store were parsed and written again, so the
    // byte comparison at the end shows that the refused save left the file alone.
    write_file(dir / "trust.json", R"({"version": 2, "folders": [], "newer": true})");
    TrustStore store = read_trust_file(dir);
    EXPECT_EQ(store.version, 2u);
    auto saved = save_trust_store(dir, store);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), (dir / "trust.json").string() +
                                           " was written by a newer Quenlo, so it wasn't replaced. Update Quenlo, "
                                           "then try again.");
    EXPECT_EQ(read_file(dir / "trust.json"), R"({"version": 2, "folders": [], "newer": true})");
}

TEST_F(TrustFile, FolderKeysFollowLinksAndRefuseFiles) {
    fs::create_directory(dir / "site");
    write_file(dir / "file", "x");
    fs::create_directory_symlink(dir / "site", dir / "link");

    auto real = fs::canonical(dir / "site");
    EXPECT_EQ(canonical_folder(dir / "link"), real);
    EXPECT_EQ(canonical_folder(dir / "site" / ".." / "site"), real);
    EXPECT_FALSE(canonical_folder(dir / "file"));
    EXPECT_FALSE(canonical_folder(dir / "missing"));

    struct stat st {};
    ASSERT_EQ(::stat((dir / "site").c_str(), &st), 0);
    // The expected key is device and inode in lowercase hex, joined by a colon. stat follows
    // links, so the link and its target must give this same key.
    auto key = fmt::format("{:x}:{:x}", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(folder_identity_key(dir / "site"), key);
    EXPECT_EQ(folder_identity_key(dir / "link"), key);
    EXPECT_FALSE(folder_identity_key(dir / "file"));
    EXPECT_FALSE(folder_identity_key(dir / "missing"));
}

TEST_F(TrustFile, LookupPathOfAFolderThatIsGone) {
    fs::create_directory(dir / "parent");
    fs::create_directory_symlink(dir / "parent", dir / "via");
    auto real_parent = fs::canonical(dir / "parent").string();
    EXPECT_EQ(trust_lookup_path(dir / "via" / "gone" / "deeper"), real_parent + "/gone/deeper");
    // x doesn't exist, yet x/.. still cancels out, which leaves y directly under the resolved
    // parent.
    EXPECT_EQ(trust_lookup_path(dir / "via" / "." / "x" / ".." / "y"), real_parent + "/y");
    // Past something that exists but can't be resolved, the rest is taken as written.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(trust_lookup_path(dir / "dangling" / "a"), fs::canonical(dir).string() + "/dangling/a");
    EXPECT_EQ(trust_lookup_path(""), "");
}

TEST_F(TrustFile, ForgetRemovesByPathAndByIdentity) {
    const fs::path data = dir / "data";
    fs::create_directory(data);
    fs::create_directory(dir / "blog");
    fs::create_directory(dir / "gone");
    // Both paths are resolved while the folders exist, because fs::canonical fails on a missing
    // path.
    const std::string blog = fs::canonical(dir / "blog").string();
    const std::string gone = fs::canonical(dir / "gone").string();
    const std::string identity = *folder_identity_key(dir / "blog");
    // From here "gone" has no identity to read, so its record can be found by path alone.
    fs::remove(dir / "gone");

    ASSERT_TRUE(save_trust_store(data, TrustStore{1,
                                                  {
                                                      record(blog, identity),
                                                      record("/old/name/of/blog", identity),
                                                      record("/other", "9:9"),
                                                      record(gone, "8:8"),
                                                  }}));
    // One call must drop two records: the first has blog's path and identity, the second an older
    // path with the same identity. The other two must keep their order.
    auto forgot = forget_folder_trust(data, dir / "blog");
    ASSERT_TRUE(forgot);
    EXPECT_TRUE(*forgot);
    EXPECT_EQ(read_trust_file(data).folders, (std::vector<TrustRecord>{record("/other", "9:9"), record(gone, "8:8")}));

    forgot = forget_folder_trust(data, dir / "gone");
    ASSERT_TRUE(forgot);
    EXPECT_TRUE(*forgot);
    EXPECT_EQ(read_trust_file(data).folders, std::vector<TrustRecord>{record("/other", "9:9")});

    // Nothing to forget: the file isn't even rewritten.
    ASSERT_EQ(::chmod((data / "trust.json").c_str(), 0644), 0);
    // Blog's records went in the first call, so this one finds none and reports false. The 0644
    // set just before is the marker that must still be there afterwards.
    forgot = forget_folder_trust(data, dir / "blog");
    ASSERT_TRUE(forgot);
    EXPECT_FALSE(*forgot);
    EXPECT_EQ(mode_of(data / "trust.json"), 0644u);
}

} // namespace
} // namespace wyvel::config
