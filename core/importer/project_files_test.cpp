// Herd's and Flock's per-project files turned into wyvel.toml settings, and the text helpers for
// anything another tool wrote.
#include "core/base/testing/temp_folder.hpp"
#include "core/importer/project_files.hpp"
#include "core/services/catalogue.hpp"

#include <gtest/gtest.h>

namespace wyvel::importer {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// n times "x", then the tail.
std::string xs(std::size_t n, std::string_view tail = {}) {
    std::string out(n, 'x');
    out.append(tail);
    return out;
}

TEST(ImportTexts, HiddenCharactersGoAndLongNamesAreCut) {
    // A zero-width space, a control character, a direction override and a soft hyphen, one between
    // each pair of letters.
    EXPECT_EQ(clean_text("a\u200Bb\x01\u202Ec\u00ADd"), "abcd");
    EXPECT_EQ(short_label(xs(40)), xs(40));
    EXPECT_EQ(short_label(xs(41)), xs(40, "\u2026"));
    // Each é takes two bytes. The first is the 40th character and stays whole, which a cut by
    // bytes would get wrong.
    EXPECT_EQ(short_label(xs(39, "\u00e9\u00e9")), xs(39, "\u00e9\u2026"));
    EXPECT_EQ(service_display_name("PGSQL"), "PostgreSQL");
    EXPECT_EQ(service_display_name("valkey"), "Valkey");
    EXPECT_EQ(service_display_name("weird\u200Bname"), "weirdname");
    // The v and the plus are dropped, and x ends the reading without losing 8 and 4.
    EXPECT_EQ(parse_version_text("v8.+4.x"), (std::vector<std::uint64_t>{8, 4}));
    EXPECT_EQ(version_prefix("8.4.9", 2), "8.4");
}

// Lets the expectations follow the catalogue instead of fixed numbers. The kind has to be in the
// catalogue with at least one version, as neither is checked here.
std::string first_version(std::string_view kind) {
    return std::string(services::catalogue_entry(kind)->versions.front().version);
}

TEST(HerdServices, MapToQuenloKindsAndOfferedVersions) {
    auto redis = map_herd_service("redis", "6");
    ASSERT_TRUE(redis);
    EXPECT_EQ(redis->kind, "valkey");
    // The service changes its name, so the note gives both names. The version comes from the
    // result because the catalogue decides it.
    EXPECT_EQ(redis->note, "Redis 6 isn't offered; Quenlo uses Valkey " + redis->version);

    auto mysql = map_herd_service("MySQL", "5.7");
    ASSERT_TRUE(mysql);
    // The expected result is the catalogue's first version, cut to two parts, since 5.7 shares its
    // first number with none on offer. The capitals in the name don't matter.
    EXPECT_EQ(mysql->version, version_prefix(first_version("mysql"), 2));
    EXPECT_EQ(mysql->note, "MySQL 5.7 isn't offered; Quenlo uses " + mysql->version);

    // Asks for a version in the catalogue's own words, so it matches and needs no note.
    auto offered = map_herd_service("mariadb", first_version("mariadb"));
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->note, std::nullopt);

    // A word without a number still gets a version, with a note that quotes the word.
    auto latest = map_herd_service("postgres", "latest");
    ASSERT_TRUE(latest);
    EXPECT_TRUE(latest->note && latest->note->starts_with("PostgreSQL latest isn't offered; Quenlo uses "));

    // The 2024 appears nowhere in the result: the change of service is the only thing noted.
    auto minio = map_herd_service("minio", "2024");
    ASSERT_TRUE(minio);
    EXPECT_EQ(minio->kind, "rustfs");
    EXPECT_EQ(minio->note, "MinIO becomes RustFS, which speaks the same S3 API");

    EXPECT_EQ(map_herd_service("elasticsearch", std::nullopt).error(), "Quenlo doesn't run Elasticsearch");
}

TEST(HerdFiles, KeepWhatQuenloTakesAndSayWhatIsLeftOut) {
    auto read = read_herd_file("/p/shop", "shop", R"(
php: "8.3"
secured: yes
aliases: [admin, admin.test, shop, {a: 1}, "bad name!"]
name: store
services:
  redis: {version: 6, port: 6380}
  mysql: 5.7
  MySQL: 8.0
  elasticsearch: 8
)");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->file.php, "8.3");
    // The word yes isn't taken as true, so secure stays unset instead of becoming false.
    EXPECT_EQ(read->file.secure, std::nullopt);
    // admin.test repeats admin, shop is the site itself and {a: 1} isn't a name, so those three
    // go. "bad name!" is kept as bad-name, and store comes last because it's from the name key.
    EXPECT_EQ(read->file.aliases, (std::vector<std::string>{"admin", "bad-name", "store"}));
    // Three of the four keys map to a service, but mysql and MySQL are the same kind and count
    // once.
    EXPECT_EQ(read->file.services.size(), 2u);
    EXPECT_TRUE(read->file.services.contains("valkey"));
    EXPECT_TRUE(read->file.services.contains("mysql"));
    ASSERT_GE(read->descriptions.size(), 3u);
    EXPECT_EQ(read->descriptions[0], "PHP 8.3");
    // Second in the list because the unreadable secured added no HTTPS phrase between PHP and the
    // aliases.
    EXPECT_EQ(read->descriptions[1], "Also answers at admin.test, bad-name.test, store.test");
    EXPECT_EQ(read->descriptions.back(), "Ports stay as your .env sets them");
    EXPECT_NE(std::find(read->notes.begin(), read->notes.end(), "HTTPS is left as it is: secured isn't true or false"),
              read->notes.end());
    EXPECT_NE(std::find(read->notes.begin(), read->notes.end(), "An alias is left out: it isn't a name"), read->notes.end());
    EXPECT_NE(std::find(read->notes.begin(), read->notes.end(), "Quenlo doesn't run Elasticsearch"), read->notes.end());

    // 7.4 is a readable version outside the supported range, so php stays unset with one note
    // while secured is still taken.
    auto php74 = read_herd_file("/p/old", "old", "php: 7.4\nsecured: TRUE\n");
    ASSERT_TRUE(php74);
    EXPECT_EQ(php74->file.php, std::nullopt);
    EXPECT_EQ(php74->file.secure, true);
    EXPECT_EQ(php74->notes, std::vector<std::string>{"Quenlo runs PHP 8.0 to 8.5; this project keeps Quenlo's default"});

    // A list at the top is an error, but the empty text further down is a file with no settings.
    EXPECT_EQ(read_herd_file("/p", "p", "- a\n- b\n").error(), "it isn't a set of settings Quenlo can read");
    EXPECT_TRUE(read_herd_file("/p", "p", "a: [\n").error().starts_with("it isn't YAML Quenlo can read ("));
    EXPECT_TRUE(read_herd_file("/p", "p", "").has_value());
}

TEST(FlockFiles, ReadKeyValueLines) {
    // Covers a comment, Windows line ends, a key in capitals and both kinds of quotes. The key
    // with a leading space is ignored, so 8.1 doesn't replace 8.3, and the last line adds a note
    // without undoing v20.1.
    const auto read = read_flock_file("/p", "# comment\r\nPHP='8.3'\r\n php=8.1\nnode=\"v20.1\"\nother=1\nnode=soon\n");
    EXPECT_EQ(read.file.php, "8.3");
    EXPECT_EQ(read.file.node, "v20.1");
    EXPECT_EQ(read.descriptions, (std::vector<std::string>{"PHP 8.3", "Node v20.1"}));
    EXPECT_EQ(read.notes,
              std::vector<std::string>{"Node stays Quenlo's default: soon isn't a Node version Quenlo can read"});
    EXPECT_TRUE(read.from_flock);
}

class ProjectSettingsFiles : public testing::TempFolderTest {};

TEST_F(ProjectSettingsFiles, OneFilePerFolderAndNoneBesideAWyvelToml) {
    write_file(dir / "a" / "herd.yml", "php: 8.2\n");
    // Each file in this folder asks for a different PHP version, so the result shows which one was
    // read.
    write_file(dir / "a" / "herd.yaml", "php: 8.4\n");
    write_file(dir / "a" / ".flockrc", "php=8.1\n");
    write_file(dir / "b" / "herd.yml", "php: 8.2\n");
    // Even an empty wyvel.toml keeps the folder out of both lists.
    write_file(dir / "b" / "wyvel.toml", "");
    write_file(dir / "c" / ".flockrc", "php=8.1\n");
    write_file(dir / "d" / "herd.yaml", "php: [\n");
    // Over the size limit, so the reader refuses it before any YAML is parsed.
    write_file(dir / "e" / "herd.yml", std::string(70'000, '#'));
    fs::create_directories(dir / "f");
    auto [read, unread] = read_project_settings_files(
        {{"a", dir / "a"}, {"b", dir / "b"}, {"c", dir / "c"}, {"d", dir / "d"}, {"e", dir / "e"}, {"f", dir / "f"}});
    // Folders a and c are read, d and e are refused, and b and f appear in neither list.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].file.php, "8.2");
    EXPECT_FALSE(read[0].from_flock);
    EXPECT_EQ(read[1].site_name, "c");
    EXPECT_TRUE(read[1].from_flock);
    ASSERT_EQ(unread.size(), 2u);
    EXPECT_EQ(unread[0].path, (dir / "d" / "herd.yaml").string());
    EXPECT_TRUE(unread[0].reason.starts_with("Couldn't read herd.yaml: it isn't YAML Quenlo can read ("));
    EXPECT_TRUE(unread[0].reason.ends_with(". Fix the file, then import again."));
    // The reader's own refusal is passed on as it is; only text that was read but not understood
    // gets the "Couldn't read" sentence.
    EXPECT_EQ(unread[1], (Unread{(dir / "e" / "herd.yml").string(), "too large to read (over 64 KB)"}));
}

} // namespace
} // namespace wyvel::importer
