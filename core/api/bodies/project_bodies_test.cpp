#include "core/api/bodies/monitor_bodies.hpp"
#include "core/api/bodies/project_bodies.hpp"
#include "core/api/testing/read_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api {
namespace {

using namespace testing;

TEST(ProjectBodies, FoldersAndProjectFiles) {
    const Case paths[] = {
        {R"({"path":"/srv/a","extra":[{"x":[1,{"y":null}]}]})", R"(ok {"path":"/srv/a"})"},
        {"{}", refused(shape, "missing field `path` at line 1 column 2")},
        {R"({"path":null})", refused(shape, "path: invalid type: null, expected a string at line 1 column 12")},
        {R"({"path":"a","path":"b"})", refused(shape, "duplicate field `path` at line 1 column 18")},
        {R"(["/srv/a"])", R"(ok {"path":"/srv/a"})"},
        {"[]", refused(shape, "invalid length 0, expected struct PathBody with 1 element at line 1 column 2")},
        {R"(["a","b"])", refused(syntax, "trailing characters at line 1 column 6")},
        {"true", refused(shape, "invalid type: boolean `true`, expected struct PathBody at line 1 column 4")},
    };
    for (const auto& c : paths) EXPECT_EQ(read<PathBody>(c.body), c.want) << c.body;
    EXPECT_EQ(read<ExportFolderBody>("[]"), refused(shape, "invalid length 0, expected struct ExportFolderBody with 1 element at line 1 column 2"));
    EXPECT_EQ(read<ReviewCancelBody>("1"), refused(shape, "invalid type: integer `1`, expected struct ReviewCancelBody at line 1 column 1"));
    EXPECT_EQ(read<LinkBody>(R"(["shop"])"), refused(shape, "invalid length 1, expected struct LinkBody with 2 elements at line 1 column 8"));

    EXPECT_EQ(read<InitBody>("{}"), R"(ok {"overwrite":false})");
    EXPECT_EQ(read<InitBody>("[]"), R"(ok {"overwrite":false})");
    EXPECT_EQ(read<ApplyBody>("{}"), R"(ok {"trust":false,"fingerprint":null,"replace":[]})");
    EXPECT_EQ(read<ApplyBody>("[true]"), R"(ok {"trust":true,"fingerprint":null,"replace":[]})");
    EXPECT_EQ(read<ApplyBody>(R"({"fingerprint":null})"), R"(ok {"trust":false,"fingerprint":null,"replace":[]})");
    EXPECT_EQ(read<ApplyBody>(R"({"replace":null})"), refused(shape, "replace: invalid type: null, expected a sequence at line 1 column 15"));
    EXPECT_EQ(read<TrustBody>("{}"), R"(ok {"fingerprint":""})");
    EXPECT_EQ(read<TrustBody>(R"({"fingerprint":null})"),
              refused(shape, "fingerprint: invalid type: null, expected a string at line 1 column 19"));
    EXPECT_EQ(read<UseFileBody>(R"(["php"])"), R"(ok {"key":"php","shown":null})");
    EXPECT_EQ(read<UseFileBody>("{}"), refused(shape, "missing field `key` at line 1 column 2"));
}

TEST(ProjectBodies, ImportsAndSharing) {
    const Case imports[] = {
        {R"({"source":"valet"})", R"(ok {"source":"valet","chosen":[]})"},
        {R"({"source":"Valet"})",
         refused(shape, "source: unknown variant `Valet`, expected one of `herd`, `valet`, `flock`, `projects` at line 1 column 17")},
        {R"({"source":{"herd":null}})", R"(ok {"source":"herd","chosen":[]})"},
        {R"({"source":{"herd":1}})", refused(shape, "source: invalid type: integer `1`, expected unit variant at line 1 column 19")},
        {R"({"source":"flock","chosen":[{"id":"a","digest":"1"},["b","2"]]})",
         R"(ok {"source":"flock","chosen":[{"id":"a","digest":"1"},{"id":"b","digest":"2"}]})"},
        {R"({"source":"flock","chosen":[{"id":"a"}]})", refused(shape, "chosen[0]: missing field `digest` at line 1 column 38")},
        {R"(["projects"])", R"(ok {"source":"projects","chosen":[]})"},
        {"[]", refused(shape, "invalid length 0, expected struct ImportBody with 2 elements at line 1 column 2")},
    };
    for (const auto& c : imports) EXPECT_EQ(read<ImportBody>(c.body), c.want) << c.body;

    const Case dumps[] = {
        {R"({"kind":"mysql","database":"shop"})", R"(ok {"kind":"mysql","port":null,"database":"shop"})"},
        {R"({"kind":"mysql","port":70000,"database":"d"})",
         refused(shape, "port: invalid value: integer `70000`, expected u16 at line 1 column 28")},
        {R"({"kind":"mysql","port":-1,"database":"d"})", refused(shape, "port: invalid value: integer `-1`, expected u16 at line 1 column 25")},
        {R"({"kind":"mysql","port":3306.0,"database":"d"})",
         refused(shape, "port: invalid type: floating point `3306.0`, expected u16 at line 1 column 29")},
        {R"({"kind":"mysql","port":"3306","database":"d"})",
         refused(shape, "port: invalid type: string \"3306\", expected u16 at line 1 column 29")},
        {R"(["mysql"])", refused(shape, "invalid length 2, expected struct DumpCommandBody with 3 elements at line 1 column 9")},
        {R"(["postgres",5432,"d"])", R"(ok {"kind":"postgres","port":5432,"database":"d"})"},
        {R"({"kind":"sqlite","database":"d"})",
         refused(shape, "kind: unknown variant `sqlite`, expected one of `mysql`, `mariadb`, `postgres` at line 1 column 16")},
    };
    for (const auto& c : dumps) EXPECT_EQ(read<DumpCommandBody>(c.body), c.want) << c.body;
    EXPECT_EQ(read<ImportDatabaseBody>("{}"), refused(shape, "missing field `kind` at line 1 column 2"));
    EXPECT_EQ(read<ImportDatabaseBody>(R"(["mariadb","11.4","shop"])"),
              refused(shape, "invalid length 3, expected struct ImportDatabaseBody with 4 elements at line 1 column 25"));

    EXPECT_EQ(read<TokenBody>(R"({"token":"t"})"), R"(ok {"token":"t","zoneId":"","pattern":""})");
    EXPECT_EQ(read<TokenBody>(R"({"zoneId":"z","pattern":"{site}.x"})"), refused(shape, "missing field `token` at line 1 column 35"));
    EXPECT_EQ(read<TokenBody>(R"({"token":"t","zoneId":null})"), refused(shape, "zoneId: invalid type: null, expected a string at line 1 column 26"));
    EXPECT_EQ(read<TokenBody>(R"(["t"])"), R"(ok {"token":"t","zoneId":"","pattern":""})");
    EXPECT_EQ(read<TokenBody>("[]"), refused(shape, "invalid length 0, expected struct TokenBody with 3 elements at line 1 column 2"));
}

TEST(MonitorBodies, Queries) {
    struct QueryCase {
        std::string query;
        std::string want;
    };
    const QueryCase groups[] = {
        {"", R"(ok {"site":null,"hours":null,"limit":null})"},
        {"hours=4294967295&limit=18446744073709551615&page=2",
         R"(ok {"site":null,"hours":4294967295,"limit":18446744073709551615})"},
        {"hours=4294967296", "number too large to fit in target type"},
        {"hours=1.5", "invalid digit found in string"},
        {"hours=-1", "invalid digit found in string"},
        {"limit=18446744073709551616", "number too large to fit in target type"},
        {"limit=", "cannot parse integer from empty string"},
    };
    for (const auto& c : groups) EXPECT_EQ(read_query<GroupsQuery>(c.query), c.want) << c.query;

    const QueryCase canonical[] = {
        {"", R"(ok {"site":null,"q":"","format":null,"beforeMs":null,"limit":null})"},
        {"q=&beforeMs=-5", R"(ok {"site":null,"q":"","format":null,"beforeMs":-5,"limit":null})"},
        {"q=a+b%2Bc&beforeMs=%2B5", R"(ok {"site":null,"q":"a b+c","format":null,"beforeMs":5,"limit":null})"},
        {"beforeMs=-", "invalid digit found in string"},
        {"beforeMs=+5", "invalid digit found in string"},
        {"beforeMs=-9223372036854775809", "number too small to fit in target type"},
    };
    for (const auto& c : canonical) EXPECT_EQ(read_query<CanonicalQuery>(c.query), c.want) << c.query;

    EXPECT_EQ(read_query<ListQuery>("site=a&site=a"), "duplicate field `site`");
    EXPECT_EQ(read_query<ListQuery>("source=php&page=3"), R"(ok {"site":null,"source":"php","limit":null})");
    EXPECT_EQ(read_query<LogSourcesQuery>("detail=255"), R"(ok {"detail":255})");
    EXPECT_EQ(read_query<LogSourcesQuery>("detail=256"), "number too large to fit in target type");
    EXPECT_EQ(read_query<LogSourcesQuery>("detail=true"), "invalid digit found in string");
    EXPECT_EQ(read_query<TraceQuery>("masked="), R"(ok {"masked":""})");
    EXPECT_EQ(read_query<TraceQuery>("masked=yes"), R"(ok {"masked":"yes"})");
    EXPECT_EQ(read_query<LogFileQuery>("offset=10"), R"(ok {"source":null,"offset":10,"head":null,"limit":null})");
}

} // namespace
} // namespace wyvel::api
