#include "core/project/trust_state.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/project/trust_digest.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace wyvel::project {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::read_file;
using wyvel::testing::write_file;

namespace fs = std::filesystem;

class FolderTrustState : public TempFolderTest {
protected:
    void SetUp() override {
        data = dir / "data";
        site = dir / "Sites" / "shop";
        fs::create_directories(data);
        fs::create_directories(site);
        write_file(site / "wyvel.toml", "[processes.queue]\ncommand = \"php artisan queue:work\"\n");
    }

    void trust(const fs::path& folder) { ASSERT_TRUE(grant_folder_trust(data, folder, folder_fingerprint(folder), std::nullopt)); }

    std::optional<ChangedBecause> why() {
        return trust_record_parts(config::read_trust_file(data).folders, site, read_project_files(site, "test"));
    }

    fs::path data;
    fs::path site;
};

TEST_F(FolderTrustState, GrantEditAndReclone) {
    EXPECT_EQ(folder_trust_state(data, site), TrustState::untrusted);
    trust(site);
    EXPECT_EQ(folder_trust_state(data, site), TrustState::trusted);
    EXPECT_EQ(config::read_trust_file(data).folders.size(), 1u);

    // Editing what runs needs a new review; editing anything else doesn't.
    write_file(site / "wyvel.toml", "php = \"8.4\"\n[processes.queue]\ncommand = \"php artisan queue:work\"\n");
    EXPECT_EQ(folder_trust_state(data, site), TrustState::trusted);
    write_file(site / "wyvel.toml", "[processes.queue]\ncommand = \"php artisan queue:listen\"\n");
    EXPECT_EQ(folder_trust_state(data, site), TrustState::changed);

    // Trusting again replaces the record.
    trust(site);
    EXPECT_EQ(folder_trust_state(data, site), TrustState::trusted);
    EXPECT_EQ(config::read_trust_file(data).folders.size(), 1u);

    // Made again with the same content: another folder. The old one is kept aside meanwhile so
    // the new one can't reuse its inode.
    const std::string text = read_file(site / "wyvel.toml");
    fs::rename(site, dir / "old-shop");
    fs::create_directory(site);
    write_file(site / "wyvel.toml", text);
    EXPECT_EQ(folder_trust_state(data, site), TrustState::changed);

    fs::remove_all(site);
    EXPECT_EQ(folder_trust_state(data, site), TrustState::untrusted);
}

TEST_F(FolderTrustState, PathsAreResolvedAndCompareCaseSensitively) {
    trust(site);
    // Through a link the folder is the same folder.
    ASSERT_EQ(::symlink(site.c_str(), (dir / "via-link").c_str()), 0);
    EXPECT_EQ(folder_trust_state(data, dir / "via-link"), TrustState::trusted);
    EXPECT_EQ(folder_trust_state(data, dir / "Sites" / "." / "shop"), TrustState::trusted);

    // A folder whose name differs only in letter case is another folder.
    fs::create_directory(dir / "Sites" / "Shop");
    write_file(dir / "Sites" / "Shop" / "wyvel.toml", read_file(site / "wyvel.toml"));
    EXPECT_EQ(folder_trust_state(data, dir / "Sites" / "Shop"), TrustState::untrusted);
}

TEST_F(FolderTrustState, RecordJudgement) {
    auto canonical = *config::canonical_folder(site);
    auto identity = *config::folder_identity_key(canonical);
    const std::string fingerprint(64, 'a');
    std::vector<config::TrustRecord> records{
        {canonical.string(), identity, fingerprint, std::nullopt, std::nullopt, 1},
    };
    EXPECT_EQ(trust_record_for_folder(records, site, fingerprint), TrustState::trusted);
    EXPECT_EQ(trust_record_for_folder(records, site, std::string(64, 'b')), TrustState::changed);
    EXPECT_EQ(trust_record_for_folder(records, site / "missing", fingerprint), TrustState::untrusted);

    // An empty fingerprint never trusts, even against an empty stored one.
    records[0].fingerprint.clear();
    EXPECT_EQ(trust_record_for_folder(records, site, ""), TrustState::changed);

    // A record without identity, and only the first record of a path counts.
    records[0] = {canonical.string(), "", fingerprint, std::nullopt, std::nullopt, 1};
    records.push_back({canonical.string(), identity, fingerprint, std::nullopt, std::nullopt, 2});
    EXPECT_EQ(trust_record_for_folder(records, site, fingerprint), TrustState::changed);

    config::TrustStore store{1, records};
    store.folders.insert(store.folders.begin(), {"/other", "1:2", fingerprint, std::nullopt, std::nullopt, 3});
    replace_trust_record(store, make_trust_record(canonical, identity, fingerprint, std::nullopt, "g"));
    ASSERT_EQ(store.folders.size(), 2u);
    EXPECT_EQ(store.folders[0].path, "/other");
    EXPECT_EQ(store.folders[1].git, "g");
    EXPECT_GT(store.folders[1].granted_at, 1'600'000'000'000u);
}

TEST_F(FolderTrustState, ResolveAndWriteFailures) {
    auto missing = resolve_trust_folder(dir / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ProjectError::Kind::invalid);
    EXPECT_EQ(missing.error().text, (dir / "nope").string() + " isn't a folder Quenlo can find.");
    EXPECT_FALSE(resolve_trust_folder(site / "wyvel.toml"));

    write_file(data / "trust.json", R"({"version": 5, "folders": []})");
    config::TrustStore store = config::read_trust_file(data);
    EXPECT_EQ(store.version, 5u);
    auto written = write_trust_store(data, store);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ProjectError::Kind::invalid);
    EXPECT_EQ(written.error().status(), 400);
    EXPECT_EQ(written.error().text, (data / "trust.json").string() +
                                        " was written by a newer Quenlo, so it wasn't replaced. Update Quenlo, then "
                                        "try again.");
    EXPECT_EQ(read_file(data / "trust.json"), R"({"version": 5, "folders": []})");
}

TEST_F(FolderTrustState, FoldersThatAreGoneAreForgottenAndTheRestKeepTheirOrder) {
    const auto blog = dir / "Sites" / "blog";
    const auto docs = dir / "Sites" / "docs";
    fs::create_directories(blog);
    fs::create_directories(docs);
    trust(site);
    trust(blog);
    trust(docs);
    const auto before = fs::last_write_time(data / "trust.json");
    forget_gone_trusted_folders(data);
    EXPECT_EQ(fs::last_write_time(data / "trust.json"), before) << "nothing gone, nothing written";

    fs::remove_all(blog);
    forget_gone_trusted_folders(data);
    const auto store = config::read_trust_file(data);
    ASSERT_EQ(store.folders.size(), 2u);
    EXPECT_EQ(store.folders[0].path, fs::canonical(site).string());
    EXPECT_EQ(store.folders[1].path, fs::canonical(docs).string());
}

TEST_F(FolderTrustState, AGrantNeedsTheFingerprintShownAndStoresNothingElse) {
    const std::string refused =
        "What this folder runs changed after you reviewed it, so it wasn't trusted. Review it again, then trust it.";
    for (const std::string& shown : {std::string(), std::string(64, 'a')}) {
        auto grant = grant_folder_trust(data, site, shown, std::nullopt);
        ASSERT_FALSE(grant);
        EXPECT_EQ(grant.error().kind, ProjectError::Kind::invalid);
        EXPECT_EQ(grant.error().text, refused);
    }
    EXPECT_FALSE(fs::exists(data / "trust.json"));

    auto gone = grant_folder_trust(data, dir / "nowhere", "x", std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, (dir / "nowhere").string() + " isn't a folder Quenlo can find.");

    ASSERT_TRUE(grant_folder_trust(data, site, folder_fingerprint(site), "gitkey"));
    const auto store = config::read_trust_file(data);
    ASSERT_EQ(store.folders.size(), 1u);
    EXPECT_EQ(store.folders[0].git, "gitkey");
    EXPECT_TRUE(store.folders[0].parts);

    auto revoked = revoke_folder_trust(data, site);
    ASSERT_TRUE(revoked);
    EXPECT_TRUE(*revoked);
    EXPECT_TRUE(config::read_trust_file(data).folders.empty());
    const auto written = fs::last_write_time(data / "trust.json");
    revoked = revoke_folder_trust(data, site);
    ASSERT_TRUE(revoked);
    EXPECT_FALSE(*revoked);
    EXPECT_EQ(fs::last_write_time(data / "trust.json"), written);
}

TEST_F(FolderTrustState, TrustIsCopiedOnlyFromATrustedFolderToOneThatRunsTheSame) {
    const auto copy = dir / "Sites" / "shop-copy";
    fs::create_directories(copy);
    write_file(copy / "wyvel.toml", read_file(site / "wyvel.toml"));
    auto copied = copy_folder_trust(data, site, copy);
    ASSERT_TRUE(copied);
    EXPECT_FALSE(*copied) << "an untrusted source has nothing to copy";
    EXPECT_FALSE(fs::exists(data / "trust.json"));

    ASSERT_TRUE(grant_folder_trust(data, site, folder_fingerprint(site), "gitkey"));
    copied = copy_folder_trust(data, site, copy);
    ASSERT_TRUE(copied);
    EXPECT_TRUE(*copied);
    EXPECT_EQ(folder_trust_state(data, copy), TrustState::trusted);
    const auto store = config::read_trust_file(data);
    ASSERT_EQ(store.folders.size(), 2u);
    EXPECT_EQ(store.folders[1].git, "gitkey");
    EXPECT_TRUE(store.folders[1].parts);

    const auto other = dir / "Sites" / "other";
    fs::create_directories(other);
    write_file(other / "wyvel.toml", "[processes.queue]\ncommand = \"php artisan queue:listen\"\n");
    copied = copy_folder_trust(data, site, other);
    ASSERT_TRUE(copied);
    EXPECT_FALSE(*copied) << "a folder that runs something else needs its own review";
    EXPECT_EQ(folder_trust_state(data, other), TrustState::untrusted);

    auto missing = copy_folder_trust(data, site, dir / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, (dir / "nowhere").string() + " isn't a folder Quenlo can find.");

    // A source changed since its grant is judged as it is now.
    write_file(site / "wyvel.toml", "[processes.queue]\ncommand = \"php artisan queue:listen\"\n");
    copied = copy_folder_trust(data, site, other);
    ASSERT_TRUE(copied);
    EXPECT_FALSE(*copied);
}

TEST_F(FolderTrustState, WhyARecordNoLongerMatches) {
    EXPECT_EQ(why(), std::nullopt);  // no record
    trust(site);
    EXPECT_EQ(why(), std::nullopt);  // trusted

    struct Case {
        const char* name;
        std::string toml;
        std::optional<ChangedBecause> want;
    };
    const Case cases[] = {
        {"runs and env", "[processes.queue]\ncommand = \"x\"\n[env]\nA = \"1\"\n", ChangedBecause::runs},
        {"env only", "[processes.queue]\ncommand = \"php artisan queue:work\"\n[env]\nA = \"1\"\n",
         ChangedBecause::env},
        {"faulty text reads as empty", "[processes.queue\n", ChangedBecause::runs},
        {"unreadable file, though runs differs too", "\xff\n", ChangedBecause::folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(site / "wyvel.toml", c.toml);
        EXPECT_EQ(why(), c.want);
    }

    // A record from before part digests says nothing while the folder is the same one...
    auto store = config::read_trust_file(data);
    store.folders[0].parts.reset();
    ASSERT_TRUE(write_trust_store(data, store));
    EXPECT_EQ(why(), std::nullopt);
    // ...and a folder put in its place is the folder that changed, whatever the digests say.
    const std::string old_identity = store.folders[0].identity;
    fs::rename(site, dir / "Sites" / "old");
    fs::create_directories(site);
    write_file(site / "wyvel.toml", "[processes.queue]\ncommand = \"php artisan queue:work\"\n");
    ASSERT_NE(config::folder_identity_key(site), old_identity);
    EXPECT_EQ(why(), ChangedBecause::folder);
}

TEST(TrustStateText, Names) {
    EXPECT_EQ(trust_state_text(TrustState::trusted), "trusted");
    EXPECT_EQ(trust_state_text(TrustState::untrusted), "untrusted");
    EXPECT_EQ(trust_state_text(TrustState::changed), "changed");
}

} // namespace
} // namespace wyvel::project
