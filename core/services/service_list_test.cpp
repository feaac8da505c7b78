#include "core/services/service_list.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/config/service_settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace wyvel::services {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::write_file;

namespace fs = std::filesystem;
using Settings = std::map<std::string, config::ServiceSettings>;

config::ServiceSettings entry(std::optional<std::string> kind, std::optional<std::string> version,
                              std::optional<bool> enabled, std::optional<std::uint16_t> port) {
    config::ServiceSettings settings;
    settings.kind = std::move(kind);
    settings.version = std::move(version);
    settings.enabled = enabled;
    settings.port = port;
    return settings;
}

std::string describe(const std::vector<Service>& services) {
    std::string out;
    for (const auto& s : services)
        out += s.id + "=" + std::string(s.entry->id) + "@" + s.version + ":" + std::to_string(s.port) +
               (s.enabled ? "+" : "-") + " ";
    return out;
}

// This build's catalogue (its versions) with another system's choice of kinds.
TEST(ServiceList, EmptySettingsListEveryOfferedKind) {
    EXPECT_EQ(describe(list_services({}, "windows")),
              "mail=mail@1.31.4:2525+ mysql=mysql@10.11:3306- mariadb=mariadb@10.11:3306- "
              "postgres=postgres@15:5432- mongodb=mongodb@8.0.34:27017- garnet=garnet@2.2.1:6379- "
              "memcached=memcached@1.6:11211- meilisearch=meilisearch@1.54.3:7700- rustfs=rustfs@1.0.1:9000- "
              "reverb=reverb@1.12:8080- ");
}

TEST(ServiceList, MergesSettingsIntoTheCatalogue) {
    Settings settings;
    settings["mysql"] = entry(std::nullopt, std::nullopt, std::nullopt, 3310);
    settings["mysql-9-7"] = entry("mysql", "9.7.2", std::nullopt, 3312);
    settings["mysql-8-4"] = entry("mysql", "8.4.9", false, std::nullopt);
    settings["mail"] = entry(std::nullopt, std::nullopt, false, std::nullopt);
    settings["postgres"] = entry("mysql", "15", true, std::nullopt);
    settings["garnet"] = entry(std::nullopt, "2.2.1", true, std::nullopt);
    settings["orphan"] = entry(std::nullopt, "1", true, std::nullopt);
    settings["odd"] = entry("nosuchkind", std::nullopt, true, std::nullopt);
    settings["typo"] = entry("typesense", std::nullopt, true, std::nullopt);
    settings["../escape"] = entry("redis", std::nullopt, true, std::nullopt);
    settings["redis-extra"] = entry("redis", std::nullopt, std::nullopt, 6380);

    const auto services = list_services(settings, "linux");
    // The first instance's entry is found by key, never by its `kind` (so "postgres" is not also a
    // MySQL); further instances follow their first in key order and run unless they say otherwise.
    // Entries naming no offered kind, and keys that aren't plain names, are left out.
    EXPECT_EQ(describe(services),
              "mail=mail@1.31.4:2525- mysql=mysql@10.11:3310- mysql-8-4=mysql@8.4.9:3306- "
              "mysql-9-7=mysql@9.7.2:3312+ mariadb=mariadb@10.11:3306- postgres=postgres@15:5432+ "
              "mongodb=mongodb@8.0.34:27017- valkey=valkey@7.0:6379- redis=redis@7.0:6379- "
              "redis-extra=redis@7.0:6380+ memcached=memcached@1.6:11211- meilisearch=meilisearch@1.54.3:7700- "
              "rustfs=rustfs@1.0.1:9000- reverb=reverb@1.12:8080- ");
    EXPECT_EQ(settings.size(), 11u);
}

TEST(ServiceList, PlainNames) {
    for (std::string_view good : {"mysql", "mysql-8-4-2", "a", "8.4.9", "data_1", "Redis7"})
        EXPECT_TRUE(is_plain_name(good)) << good;
    for (std::string_view bad : {"", ".", "..", "../x", "a/b", "-rf", ".hidden", "a b", "a\\b", "é", "x\n"})
        EXPECT_FALSE(is_plain_name(bad)) << bad;
    EXPECT_TRUE(is_plain_name(std::string(64, 'a')));
    EXPECT_FALSE(is_plain_name(std::string(65, 'a')));
    EXPECT_FALSE(is_plain_name(std::string_view("a\0b", 3)));
}

TEST(ServiceList, FoldersOfAService) {
    const fs::path base = "/data/services";
    const auto* mysql = catalogue_entry("mysql");
    struct Case {
        std::string id;
        std::string version;
        std::optional<ServiceDirs> dirs;
    };
    const Case cases[] = {
        {"mysql", "8.4.9", ServiceDirs{base / "mysql/8.4.9", base / "mysql/data"}},
        {"mysql-8-4", "8.4.9", ServiceDirs{base / "mysql/8.4.9", base / "mysql/data-mysql-8-4"}},
        {"mysql-8-4", "9.7.2", ServiceDirs{base / "mysql/9.7.2", base / "mysql/data-mysql-8-4"}},
        // Both come from config.toml; neither may climb out of the kind's folder.
        {"../../etc", "8.4.9", std::nullopt},
        {"mysql", "../../../etc", std::nullopt},
        {"mysql", "/abs", std::nullopt},
        {"mysql", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const Service service{.id = c.id, .version = c.version, .entry = mysql, .port = 3306, .enabled = true};
        const auto dirs = service_dirs(base, service);
        if (c.dirs) {
            ASSERT_TRUE(dirs) << c.id << " " << dirs.error().message();
            EXPECT_EQ(*dirs, *c.dirs);
        } else {
            ASSERT_FALSE(dirs) << c.id << " " << c.version;
            EXPECT_NE(dirs.error().message().find("is not a plain name"), std::string::npos);
        }
    }
}

class ServiceProgram : public TempFolderTest {
protected:
    void file(const fs::path& relative) {
        fs::create_directories((dir / relative).parent_path());
        write_file(dir / relative, "#!/bin/sh\n");
    }
};

TEST_F(ServiceProgram, PrefersTheFolderThenBinThenSubfolders) {
    EXPECT_EQ(service_binary_path(dir, "mysqld"), std::nullopt);
    file("zz/bin/mysqld");
    file("aa/mysqld");
    EXPECT_EQ(service_binary_path(dir, "mysqld"), dir / "aa/mysqld");
    file("bin/mysqld");
    EXPECT_EQ(service_binary_path(dir, "mysqld"), dir / "bin/mysqld");
    file("mysqld");
    EXPECT_EQ(service_binary_path(dir, "mysqld"), dir / "mysqld");
}

TEST_F(ServiceProgram, FindsOnlyFiles) {
    // A folder under the program's name is no program; a link to a file is (system installs).
    fs::create_directories(dir / "bin/postgres");
    EXPECT_EQ(service_binary_path(dir, "postgres"), std::nullopt);
    file("real/postgres");
    fs::create_directories(dir / "linked");
    fs::create_symlink(dir / "real/postgres", dir / "linked/mysqld");
    EXPECT_EQ(service_binary_path(dir, "mysqld"), dir / "linked/mysqld");
    fs::create_symlink(dir / "nowhere", dir / "memcached");
    EXPECT_EQ(service_binary_path(dir, "memcached"), std::nullopt);
    EXPECT_EQ(service_binary_path(dir / "missing", "postgres"), std::nullopt);
}

TEST_F(ServiceProgram, UsesTheKindsProgramName) {
    const auto services = list_services({}, "linux");
    const auto& valkey = *std::ranges::find(services, std::string("valkey"), &Service::id);
    file("7.0/bin/redis-server");
    EXPECT_EQ(service_program(dir / "7.0", valkey), std::nullopt);
    file("7.0/bin/valkey-server");
    EXPECT_EQ(service_program(dir / "7.0", valkey), dir / "7.0/bin/valkey-server");
}

using PostgresInstall = TempFolderTest;

// Any PostGIS in the library folder, whole or not, counts; only a name that begins with it does.
TEST_F(PostgresInstall, PostgisLibrariesAreEntriesOfTheLibraryFolderNamedPostgis) {
    struct Case {
        std::vector<std::string> files;
        bool present;
    };
    const std::vector<Case> cases{
        {{"lib/plpgsql.so", "share/extension/plpgsql.control", "lib/postgis-3.so"}, true},
        {{"lib/plpgsql.so", "share/extension/plpgsql.control", "lib/postgis"}, true},
        {{"lib/plpgsql.so", "share/extension/plpgsql.control", "lib/postgis_topology-3.so"}, true},
        {{"lib/plpgsql.so", "share/extension/plpgsql.control"}, false},
        {{"lib/plpgsql.so", "share/extension/plpgsql.control", "lib/postgi.so", "lib/libpostgis.so",
          "lib/PostGIS-3.so", "share/extension/postgis.control"},
         false},
        {{"lib/plpgsql.so", "share/extension/plpgsql.control", "lib/postgis\xff.so"}, false},
        // No PL/pgSQL: no library folder to look in.
        {{"lib/postgis-3.so", "share/extension/plpgsql.control"}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto install = dir / std::to_string(i);
        fs::create_directories(install);
        for (const auto& file : cases[i].files) write_file(install / file, "x");
        EXPECT_EQ(postgis_libraries_present(install), cases[i].present) << i;
    }
    EXPECT_FALSE(postgis_libraries_present(dir / "missing"));
}

} // namespace
} // namespace wyvel::services
