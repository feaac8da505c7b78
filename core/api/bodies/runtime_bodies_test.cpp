#include "core/api/bodies.hpp"
#include "core/api/bodies/runtime_bodies.hpp"
#include "core/api/testing/read_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api {
namespace {

using testing::Case;
using testing::read;
using testing::shape;

std::string refused(std::string_view detail) { return testing::refused(shape, detail); }

TEST(RuntimeBodies, CliBody) {
    const Case cases[] = {
        {R"({"dir":"/code/shop"})", R"(ok {"dir":"/code/shop","composer":false})"},
        {R"({"dir":"/a","composer":true,"other":[1]})", R"(ok {"dir":"/a","composer":true})"},
        {R"({"composer":true})", refused("missing field `dir` at line 1 column 17")},
        {R"({"dir":"/a","dir":"/b"})", refused("duplicate field `dir` at line 1 column 17")},
        {R"(["/a"])", R"(ok {"dir":"/a","composer":false})"},
        {"[]", refused("invalid length 0, expected struct CliBody with 2 elements at line 1 column 2")},
        {"true", refused("invalid type: boolean `true`, expected struct CliBody at line 1 column 4")},
    };
    for (const auto& c : cases) EXPECT_EQ(read<CliBody>(c.body), c.want) << c.body;
}

TEST(RuntimeBodies, SettingsSectionsTakeTheirDefaultsMemberByMember) {
    const Case xdebug[] = {
        {"{}", R"(ok {"versions":[],"modes":["debug","develop"],"port":9003,"cli":true})"},
        {R"({"port":9004})", R"(ok {"versions":[],"modes":["debug","develop"],"port":9004,"cli":true})"},
        {R"({"modes":[]})", R"(ok {"versions":[],"modes":[],"port":9003,"cli":true})"},
        {R"([["8.3"]])", R"(ok {"versions":["8.3"],"modes":["debug","develop"],"port":9003,"cli":true})"},
        {R"({"modes":null})", refused("modes: invalid type: null, expected a sequence at line 1 column 13")},
        {R"({"port":65536})", refused("port: invalid value: integer `65536`, expected u16 at line 1 column 13")},
    };
    for (const auto& c : xdebug) EXPECT_EQ(read<XdebugSettingsBody>(c.body), c.want) << c.body;

    const Case php[] = {
        {"{}", R"(ok {"memoryLimit":"512M","uploadMax":"100M","maxExecutionTime":120})"},
        {R"({"uploadMax":"8M"})", R"(ok {"memoryLimit":"512M","uploadMax":"8M","maxExecutionTime":120})"},
        {R"({"memoryLimit":null})", refused("memoryLimit: invalid type: null, expected a string at line 1 column 19")},
        {R"({"memoryLimit":"1G","uploadMax":"8M","maxExecutionTime":4294967295})",
         R"(ok {"memoryLimit":"1G","uploadMax":"8M","maxExecutionTime":4294967295})"},
        {R"({"memoryLimit":"1G","uploadMax":"8M","maxExecutionTime":4294967296})",
         refused("maxExecutionTime: invalid value: integer `4294967296`, expected u32 at line 1 column 66")},
        {R"({"memoryLimit":"1G","uploadMax":"8M","maxExecutionTime":-1})",
         refused("maxExecutionTime: invalid value: integer `-1`, expected u32 at line 1 column 58")},
    };
    for (const auto& c : php) EXPECT_EQ(read<PhpSettingsBody>(c.body), c.want) << c.body;

    const Case switches[] = {
        {"{}", refused("missing field `enabled` at line 1 column 2")},
        {R"({"enabled":"true"})", refused("enabled: invalid type: string \"true\", expected a boolean at line 1 column 17")},
        {"[]", refused("invalid length 0, expected struct EnabledBody with 1 element at line 1 column 2")},
    };
    for (const auto& c : switches) EXPECT_EQ(read<EnabledBody>(c.body), c.want) << c.body;
}

} // namespace
} // namespace wyvel::api
