#include "core/api/bodies/task_bodies.hpp"
#include "core/api/testing/read_record.hpp"
#include "core/config/app_settings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api {
namespace {

using namespace testing;

TEST(TaskBodies, Tasks) {
    const Case orders[] = {
        {R"({"ids":[]})", R"(ok {"ids":[]})"},
        {"{}", refused(shape, "missing field `ids` at line 1 column 2")},
        {R"({"ids":null})", refused(shape, "ids: invalid type: null, expected a sequence at line 1 column 11")},
        {R"({"ids":["1",null]})", refused(shape, "ids[1]: invalid type: null, expected a string at line 1 column 16")},
        {"[]", refused(shape, "invalid length 0, expected struct TaskOrderBody with 1 element at line 1 column 2")},
    };
    for (const auto& c : orders) EXPECT_EQ(read<TaskOrderBody>(c.body), c.want) << c.body;

    EXPECT_EQ(read<TaskMoveBody>(R"({"ids":["1"]})"), R"(ok {"ids":["1"],"to":""})");
    EXPECT_EQ(read<TaskMoveBody>(R"([["1"]])"), R"(ok {"ids":["1"],"to":""})");
    EXPECT_EQ(read<TaskMoveBody>(R"({"ids":["1"],"to":null})"), refused(shape, "to: invalid type: null, expected a string at line 1 column 22"));
    EXPECT_EQ(read<TaskMoveBody>("[]"), refused(shape, "invalid length 0, expected struct TaskMoveBody with 2 elements at line 1 column 2"));

    const Case claims[] = {
        {R"({"by":"Bot"})", R"(ok {"by":"Bot","seconds":null})"},
        {R"({"by":"Bot","seconds":null})", R"(ok {"by":"Bot","seconds":null})"},
        {R"(["Bot"])", R"(ok {"by":"Bot","seconds":null})"},
        {R"(["Bot",60])", R"(ok {"by":"Bot","seconds":60})"},
        {R"({"by":"Bot","seconds":-5})", refused(shape, "seconds: invalid value: integer `-5`, expected u64 at line 1 column 24")},
        {R"({"by":"Bot","seconds":2.5})", refused(shape, "seconds: invalid type: floating point `2.5`, expected u64 at line 1 column 25")},
        {R"({"by":null})", refused(shape, "by: invalid type: null, expected a string at line 1 column 10")},
        {"{}", refused(shape, "missing field `by` at line 1 column 2")},
        {"[]", refused(shape, "invalid length 0, expected struct ClaimBody with 2 elements at line 1 column 2")},
    };
    for (const auto& c : claims) EXPECT_EQ(read<ClaimBody>(c.body), c.want) << c.body;

    EXPECT_EQ(read_query<TasksQuery>(""), R"(ok {"archived":null})");
    EXPECT_EQ(read_query<TasksQuery>("archived="), R"(ok {"archived":""})");
    EXPECT_EQ(read_query<TasksQuery>("archived=TRUE&page=1"), R"(ok {"archived":"TRUE"})");
    EXPECT_EQ(read_query<TasksQuery>("archived=1&archived=1"), "duplicate field `archived`");
}

TEST(TaskBodies, Notifications) {
    EXPECT_EQ(read<ReadBody>("{}"), R"(ok {"ids":null,"site":null})");
    EXPECT_EQ(read<ReadBody>("[]"), R"(ok {"ids":null,"site":null})");
    EXPECT_EQ(read<ReadBody>(R"({"ids":null,"site":null})"), R"(ok {"ids":null,"site":null})");
    EXPECT_EQ(read<ReadBody>(R"([["n-1"],"shop"])"), R"(ok {"ids":["n-1"],"site":"shop"})");
    EXPECT_EQ(read<ReadBody>(R"({"ids":[1]})"), refused(shape, "ids[0]: invalid type: integer `1`, expected a string at line 1 column 9"));
    EXPECT_EQ(read<ReadBody>(R"([null,null,null])"), refused(syntax, "trailing characters at line 1 column 12"));
    EXPECT_EQ(read<ClearBody>("[]"), R"(ok {"site":null})");
    EXPECT_EQ(read<ClearBody>(R"(["shop"])"), R"(ok {"site":"shop"})");

    constexpr std::string_view defaults =
        R"({"processes":"system","terminals":"system","mail":"app","webhooks":"app","dumps":"app","sharing":"system",)"
        R"("monitor":"app","tasks":"app"})";
    const std::string all_defaults = "ok {\"levels\":" + std::string(defaults) + ",\"menuBarCount\":true}";
    const Case settings[] = {
        {"{}", all_defaults},
        {"[]", all_defaults},
        {R"({"levels":{"calls":"off"}})", all_defaults},
        {R"({"levels":{"mail":"off"}})",
         R"(ok {"levels":{"processes":"system","terminals":"system","mail":"off","webhooks":"app","dumps":"app",)"
         R"("sharing":"system","monitor":"app","tasks":"app"},"menuBarCount":true})"},
        {R"([{},false])", "ok {\"levels\":" + std::string(defaults) + ",\"menuBarCount\":false}"},
        {"[false]", refused(shape, "[0]: invalid type: boolean `false`, expected struct Levels at line 1 column 6")},
        {R"({"levels":null})", refused(shape, "levels: invalid type: null, expected struct Levels at line 1 column 14")},
        {R"({"menuBarCount":null})", refused(shape, "menuBarCount: invalid type: null, expected a boolean at line 1 column 20")},
        {R"({"levels":{"mail":"none"}})",
         refused(shape, "levels.mail: unknown variant `none`, expected one of `off`, `app`, `system` at line 1 column 24")},
        {R"({"levels":{"mail":"System"}})",
         refused(shape, "levels.mail: unknown variant `System`, expected one of `off`, `app`, `system` at line 1 column 26")},
    };
    for (const auto& c : settings) EXPECT_EQ(read<config::NotificationSettings>(c.body), c.want) << c.body;
}

} // namespace
} // namespace wyvel::api
