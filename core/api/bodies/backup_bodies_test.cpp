#include "core/api/bodies/backup_bodies.hpp"
#include "core/api/testing/read_record.hpp"
#include "core/api/bodies/webhook_bodies.hpp"
#include "core/config/housekeeping_settings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api {
namespace {

using namespace testing;

TEST(BackupBodies, RunRestoreAndSettings) {
    EXPECT_EQ(read<BackupRunBody>("{}"), R"(ok {"service":null,"database":null})");
    EXPECT_EQ(read<BackupRunBody>("[]"), R"(ok {"service":null,"database":null})");
    EXPECT_EQ(read<BackupRunBody>(R"(["mysql-8"])"), R"(ok {"service":"mysql-8","database":null})");
    EXPECT_EQ(read<RestoreBody>(R"({"backup":"b-1","into":null})"), R"(ok {"backup":"b-1","into":null})");
    EXPECT_EQ(read<RestoreBody>(R"(["b-1"])"), R"(ok {"backup":"b-1","into":null})");
    EXPECT_EQ(read<RestoreBody>(R"({"into":"shop"})"), refused(shape, "missing field `backup` at line 1 column 15"));
    EXPECT_EQ(read<RestoreBody>("[]"), refused(shape, "invalid length 0, expected struct RestoreBody with 2 elements at line 1 column 2"));

    const Case settings[] = {
        {"{}", R"(ok {"enabled":false,"time":"03:00","keepDays":7})"},
        {"[]", R"(ok {"enabled":false,"time":"03:00","keepDays":7})"},
        {"[true,\"04:30\",3]", R"(ok {"enabled":true,"time":"04:30","keepDays":3})"},
        {R"([true,"04:30",3,null,["mysql/shop"]])", R"(ok {"enabled":true,"time":"04:30","keepDays":3,"skip":["mysql/shop"]})"},
        {R"({"keepDays":0})", R"(ok {"enabled":false,"time":"03:00","keepDays":0})"},
        {R"({"keepDays":4294967295})", R"(ok {"enabled":false,"time":"03:00","keepDays":4294967295})"},
        {R"({"keepDays":4294967296})", refused(shape, "keepDays: invalid value: integer `4294967296`, expected u32 at line 1 column 22")},
        {R"({"keepDays":-1})", refused(shape, "keepDays: invalid value: integer `-1`, expected u32 at line 1 column 14")},
        {R"({"time":null})", refused(shape, "time: invalid type: null, expected a string at line 1 column 12")},
        {R"({"skip":null})", refused(shape, "skip: invalid type: null, expected a sequence at line 1 column 12")},
        {R"({"folder":null})", R"(ok {"enabled":false,"time":"03:00","keepDays":7})"},
        {R"({"folder":"/srv/backups"})", R"(ok {"enabled":false,"time":"03:00","keepDays":7,"folder":"/srv/backups"})"},
    };
    for (const auto& c : settings) EXPECT_EQ(read<config::BackupSettings>(c.body), c.want) << c.body;
}

TEST(WebhookBodies, DeliveriesAndSends) {
    EXPECT_EQ(read_query<DeliveriesQuery>(""), R"(ok {"limit":null})");
    EXPECT_EQ(read_query<DeliveriesQuery>("limit=50"), R"(ok {"limit":50})");
    EXPECT_EQ(read_query<DeliveriesQuery>("limit=-5"), "invalid digit found in string");

    constexpr std::string_view plain =
        R"(ok {"body":"{}","headers":null,"event":null,"sign":"valid","route":"webhook","resentFrom":null})";
    const Case sends[] = {
        {R"({"body":"{}"})", std::string(plain)},
        {R"(["{}"])", std::string(plain)},
        {R"({"body":"{}","headers":null,"event":null,"resentFrom":null})", std::string(plain)},
        {"[]", refused(shape, "invalid length 0, expected struct SendEventRequest with 6 elements at line 1 column 2")},
        {R"({"event":"push","sign":"expired"})", refused(shape, "missing field `body` at line 1 column 33")},
        {R"({"body":"","sign":null})", refused(syntax, "sign: expected value at line 1 column 18")},
        {R"({"body":"","route":null})", refused(syntax, "route: expected value at line 1 column 19")},
        {R"({"body":"","sign":"wrong_secret"})",
         refused(shape, "sign: unknown variant `wrong_secret`, expected one of `valid`, `wrongSecret`, `expired`, `unsigned` at line 1 column 32")},
        {R"({"body":"","route":"site"})", refused(shape, "route: unknown variant `site`, expected `webhook` or `sites` at line 1 column 25")},
        {R"({"body":"","sign":"unsigned","route":"sites","resentFrom":4})",
         R"(ok {"body":"","headers":null,"event":null,"sign":"unsigned","route":"sites","resentFrom":4})"},
        {R"({"body":"","headers":[["X-A","1"],["X-A","2"]]})",
         R"(ok {"body":"","headers":[["X-A","1"],["X-A","2"]],"event":null,"sign":"valid","route":"webhook","resentFrom":null})"},
        {R"({"body":"","headers":[["X-A"]]})", refused(shape, "headers[0]: invalid length 1, expected a tuple of size 2 at line 1 column 29")},
        {R"({"body":"","headers":[["X-A","1","2"]]})", refused(syntax, "headers[0]: trailing characters at line 1 column 34")},
        {R"({"body":"","headers":{"X-A":"1"}})", refused(shape, "headers: invalid type: map, expected a sequence at line 1 column 21")},
        {R"({"body":"","headers":["X-A"]})", refused(shape, "headers[0]: invalid type: string \"X-A\", expected a tuple of size 2 at line 1 column 27")},
        {R"({"body":"","headers":[["X-A",1]]})", refused(shape, "headers[0][1]: invalid type: integer `1`, expected a string at line 1 column 30")},
    };
    for (const auto& c : sends) EXPECT_EQ(read<SendEventRequest>(c.body), c.want) << c.body;
}

} // namespace
} // namespace wyvel::api
