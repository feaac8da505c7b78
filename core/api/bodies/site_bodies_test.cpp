#include "core/api/bodies.hpp"
#include "core/api/check_op.hpp"
#include "core/api/body.hpp"
#include "core/api/query.hpp"
#include "core/api/bodies/site_bodies.hpp"
#include "core/api/testing/read_record.hpp"
#include "core/config/app_settings.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api {
namespace {

using testing::Case;
using testing::read;
using testing::refused;
using testing::shape;
using testing::syntax;

TEST(SiteBodies, SiteRecords) {
    const Case monitor[] = {
        {"{}", refused(shape, "missing field `browserCapture` at line 1 column 2")},
        {R"({"otelToWyvel":false,"browserCapture":true})", R"(ok {"browserCapture":true,"otelToWyvel":false,"agent":true})"},
        {"[true,false]", R"(ok {"browserCapture":true,"otelToWyvel":false,"agent":true})"},
        {"[true]", refused(shape, "invalid length 1, expected struct SiteMonitorBody with 3 elements at line 1 column 6")},
    };
    for (const auto& c : monitor) EXPECT_EQ(read<SiteMonitorBody>(c.body), c.want) << c.body;

    const Case ports[] = {
        {R"({"port":null})", R"(ok {"port":null})"},
        {"{}", R"(ok {"port":null})"},
        {R"({"port":65535})", R"(ok {"port":65535})"},
        {R"({"port":65536})", refused(shape, "port: invalid value: integer `65536`, expected u16 at line 1 column 13")},
        {R"({"port":-1})", refused(shape, "port: invalid value: integer `-1`, expected u16 at line 1 column 10")},
        {R"({"port":80.5})", refused(shape, "port: invalid type: floating point `80.5`, expected u16 at line 1 column 12")},
        // The one element must be there, as null or a value.
        {"[]", refused(shape, "invalid length 0, expected struct ProxyBody with 1 element at line 1 column 2")},
        {"[null]", R"(ok {"port":null})"},
    };
    for (const auto& c : ports) EXPECT_EQ(read<ProxyBody>(c.body), c.want) << c.body;
    EXPECT_EQ(read<PortBody>("[]"), refused(shape, "invalid length 0, expected struct PortBody with 1 element at line 1 column 2"));
    EXPECT_EQ(read<CommandBody>("[]"), refused(shape, "invalid length 0, expected struct CommandBody with 1 element at line 1 column 2"));

    EXPECT_EQ(read<RemoveWorkspaceBody>(R"({"force":true,"all":true})"),
              refused(shape, "unknown field `all`, expected `force` at line 1 column 19"));
    EXPECT_EQ(read<KeepBody>(R"({"enabled":true,"all":true})"), R"(ok {"enabled":true})");
    EXPECT_EQ(read<KeepBody>("[]"), R"(ok {"enabled":false})");
    EXPECT_EQ(read<RemoveWorkspaceBody>("[]"), R"(ok {"force":false})");

    const Case processes[] = {
        {R"(["queue"])", refused(shape, "invalid length 1, expected struct ProcessBody with 5 elements at line 1 column 9")},
        {R"(["queue","php artisan queue:work"])",
         R"(ok {"name":"queue","command":"php artisan queue:work","keepRunning":false,"once":false,"startOnVisit":false})"},
        {R"(["q","c",true,false,true,1])", refused(syntax, "trailing characters at line 1 column 26")},
    };
    for (const auto& c : processes) EXPECT_EQ(read<ProcessBody>(c.body), c.want) << c.body;

    const Case sites[] = {
        {R"({"name":"shop","kit":"laravel","database":"mysql"})", refused(shape, "missing field `tests` at line 1 column 50")},
        {R"({"name":"a","name":"b"})", refused(shape, "duplicate field `name` at line 1 column 18")},
        {R"(["shop",null,"none","none","none"])",
         R"(ok {"name":"shop","parent":null,"kit":"none","database":"none","tests":"none","php":null,"npm":false,"git":false,"vite":false})"},
        {R"(["shop","none","none","none"])",
         refused(shape, "invalid length 4, expected struct NewSiteRequest with 9 elements at line 1 column 29")},
    };
    for (const auto& c : sites) EXPECT_EQ(read<NewSiteRequest>(c.body), c.want) << c.body;
    EXPECT_EQ(read<SiteBody>(R"(["shop"])"), R"(ok {"site":"shop","database":null})");
    EXPECT_EQ(read<SecureBody>(R"({"secure":"yes"})"),
              refused(shape, "secure: invalid type: string \"yes\", expected a boolean at line 1 column 15"));
    EXPECT_EQ(read<RenameBody>("5"), refused(shape, "invalid type: integer `5`, expected struct RenameBody at line 1 column 1"));
}

TEST(SiteBodies, SettingRecords) {
    const Case env[] = {
        {R"({"key":"A"})", R"(ok {"key":"A","value":null})"},
        {R"({"key":"A","value":null})", R"(ok {"key":"A","value":null})"},
        {R"({"key":" a ","value":""})", R"(ok {"key":" a ","value":""})"},
        {R"({"value":"1"})", refused(shape, "missing field `key` at line 1 column 13")},
        {R"({"key":"A","key":"B"})", refused(shape, "duplicate field `key` at line 1 column 16")},
        {R"(["A",null])", R"(ok {"key":"A","value":null})"},
        {R"(["A"])", refused(shape, "invalid length 1, expected struct EnvBody with 2 elements at line 1 column 5")},
    };
    for (const auto& c : env) EXPECT_EQ(read<EnvBody>(c.body), c.want) << c.body;

    const Case octane[] = {
        {"{}", R"(ok {"server":null})"},
        {R"({"server":"frankenphp","other":[1]})", R"(ok {"server":"frankenphp"})"},
        {"[null]", R"(ok {"server":null})"},
        {"[]", refused(shape, "invalid length 0, expected struct OctaneBody with 1 element at line 1 column 2")},
        {R"({"server":1})", refused(shape, "server: invalid type: integer `1`, expected a string at line 1 column 11")},
    };
    for (const auto& c : octane) EXPECT_EQ(read<OctaneBody>(c.body), c.want) << c.body;

    const Case aliases[] = {
        {R"({"aliases":[]})", R"(ok {"aliases":[]})"},
        {R"({"aliases":["a"]} x)", refused(syntax, "trailing characters at line 1 column 19")},
        {"{}", refused(shape, "missing field `aliases` at line 1 column 2")},
        {R"({"aliases":"a"})", refused(shape, "aliases: invalid type: string \"a\", expected a sequence at line 1 column 14")},
        {R"({"aliases":["a",1]})", refused(shape, "aliases[1]: invalid type: integer `1`, expected a string at line 1 column 17")},
        {R"({"aliases":[],"aliases":[]})", refused(shape, "duplicate field `aliases` at line 1 column 23")},
        {R"({"x":{"y":[1,2]},"aliases":["b"]})", R"(ok {"aliases":["b"]})"},
        {R"([["a","b"]])", R"(ok {"aliases":["a","b"]})"},
        {"[]", refused(shape, "invalid length 0, expected struct AliasesBody with 1 element at line 1 column 2")},
    };
    for (const auto& c : aliases) EXPECT_EQ(read<AliasesBody>(c.body), c.want) << c.body;

    EXPECT_EQ(read<DocrootBody>("{}"), R"(ok {"docroot":null})");
    EXPECT_EQ(read<DocrootBody>(R"(["public"])"), R"(ok {"docroot":"public"})");

    const Case debugging[] = {
        {R"({"ideBreakpoints":false})", R"(ok {"ideBreakpoints":false})"},
        {"{}", refused(shape, "missing field `ideBreakpoints` at line 1 column 2")},
        {R"({"ideBreakpoints":"on"})", refused(shape, "ideBreakpoints: invalid type: string \"on\", expected a boolean at line 1 column 22")},
        {"[]", refused(shape, "invalid length 0, expected struct SiteDebuggingBody with 1 element at line 1 column 2")},
        {"[true]", R"(ok {"ideBreakpoints":true})"},
    };
    for (const auto& c : debugging) EXPECT_EQ(read<SiteDebuggingBody>(c.body), c.want) << c.body;

    EXPECT_EQ(read<VersionBody>(R"(["8.3"])"),
              refused(shape, "invalid length 1, expected struct VersionBody with 2 elements at line 1 column 7"));
    EXPECT_EQ(read<VersionBody>(R"(["22","Node"])"), R"(ok {"version":"22","runtime":"Node"})");
}

TEST(SiteBodies, OverviewQuery) {
    auto quick = [](std::string_view query) {
        auto r = read_query_record<OverviewQuery>(query);
        if (r) return std::string(r->quick ? "true" : "false");
        return r.error().message.body();
    };
    EXPECT_EQ(quick(""), "false");
    EXPECT_EQ(quick("quick=true"), "true");
    EXPECT_EQ(quick("quick=false&other=1"), "false");
    EXPECT_EQ(quick("quick="), "Failed to deserialize query string: provided string was not `true` or `false`");
    EXPECT_EQ(quick("quick=TRUE"), "Failed to deserialize query string: provided string was not `true` or `false`");
    EXPECT_EQ(quick("quick=true&quick=true"), "Failed to deserialize query string: duplicate field `quick`");
}

TEST(SiteBodies, LayoutRecords) {
    const Case places[] = {
        {R"({"site":"a","to":"favorites"})", R"(ok {"site":"a","to":"favorites","index":null})"},
        {R"({"site":"a","to":{"favorites":null}})", R"(ok {"site":"a","to":"favorites","index":null})"},
        {R"({"site":"a","to":{"group":"g-1"},"index":0})", R"(ok {"site":"a","to":{"group":"g-1"},"index":0})"},
        {R"({"site":"a","to":"group"})",
         refused(shape, "to: invalid type: unit variant, expected newtype variant at line 1 column 24")},
        {R"({"site":"a","to":"top"})",
         refused(shape, "to: unknown variant `top`, expected one of `favorites`, `ungrouped`, `group` at line 1 column 22")},
        {R"({"site":"a","to":null})", refused(syntax, "to: expected value at line 1 column 17")},
        {R"({"site":"a","to":{"favorites":null,"ungrouped":null}})", refused(syntax, "to: expected value at line 1 column 46")},
        {R"({"site":"a","to":"ungrouped","index":-1})",
         refused(shape, "index: invalid value: integer `-1`, expected usize at line 1 column 39")},
        {R"({"site":"a","to":"ungrouped","index":2.5})",
         refused(shape, "index: invalid type: floating point `2.5`, expected usize at line 1 column 40")},
        {R"(["a","ungrouped"])", R"(ok {"site":"a","to":"ungrouped","index":null})"},
    };
    for (const auto& c : places) EXPECT_EQ(read<PlaceBody>(c.body), c.want) << c.body;

    EXPECT_EQ(read<GroupChange>("{}"), R"(ok {"name":null,"collapsed":null,"index":null})");
    EXPECT_EQ(read<GroupChange>(R"(["n",null])"),
              refused(shape, "invalid length 2, expected struct GroupChange with 3 elements at line 1 column 10"));
    EXPECT_EQ(read<GroupChange>(R"([null,true,0])"), R"(ok {"name":null,"collapsed":true,"index":0})");
    EXPECT_EQ(read<GroupCreateBody>(R"(["Work"])"), R"(ok {"name":"Work","sites":[],"index":null,"unstar":false})");
    EXPECT_EQ(read<PinnedBody>(R"(["a"])"), refused(shape, "invalid length 1, expected struct PinnedBody with 2 elements at line 1 column 5"));
}

TEST(SiteBodies, Preferences) {
    auto defaults = read<config::Preferences>("{}");
    EXPECT_EQ(defaults,
              R"(ok {"keepRunningOnQuit":true,"hideSecrets":true,"appearance":"system","pinnedSites":[],"siteOrder":[],)"
              R"("siteGroups":[],"checkForUpdates":true,"showInDockWhenClosed":true})");
    EXPECT_EQ(read<config::Preferences>("[]"), defaults);
    EXPECT_EQ(read<config::Preferences>(R"(["code",null])"),
              R"(ok {"editor":"code","keepRunningOnQuit":true,"hideSecrets":true,"appearance":"system","pinnedSites":[],)"
              R"("siteOrder":[],"siteGroups":[],"checkForUpdates":true,"showInDockWhenClosed":true})");
    EXPECT_EQ(read<config::Preferences>(R"({"appearance":null})"), refused(syntax, "appearance: expected value at line 1 column 14"));
    EXPECT_EQ(read<config::Preferences>(R"({"appearance":"Dark"})"),
              refused(shape, "appearance: unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 20"));
    EXPECT_EQ(read<config::Preferences>(R"({"siteGroups":[{"id":"g-1"}]})"),
              refused(shape, "siteGroups[0]: missing field `name` at line 1 column 27"));
    auto group = read<config::Preferences>(R"({"siteGroups":[{"id":"g-1","name":"Work"}]})");
    EXPECT_NE(group.find(R"("siteGroups":[{"id":"g-1","name":"Work","sites":[],"collapsed":false}])"), std::string::npos) << group;
    EXPECT_EQ(read<config::Preferences>(R"({"siteGroups":[["g-1"]]})"),
              refused(shape, "siteGroups[0]: invalid length 1, expected struct SiteGroup with 4 elements at line 1 column 22"));
}

TEST(SiteBodies, CheckOperators) {
    auto op = [](const char* text) {
        auto read = read_check_op_record(nlohmann::json::parse(text));
        return read ? codec::write_json(*read) : read.error().message;
    };
    const Case cases[] = {
        {R"("isNot")", R"("isNot")"},
        {R"({"exists":null})", R"("exists")"},
        {R"("IsNot")", "unknown variant `IsNot`, expected one of `is`, `isNot`, `under`, `over`, `contains`, `exists`, `matches`"},
        {"1", "invalid type: integer `1`, expected string or map"},
        {R"({"is":null,"over":null})", "invalid value: map, expected map with a single key"},
        {R"({"is":1})", "invalid type: integer `1`, expected unit variant"},
    };
    for (const auto& c : cases) EXPECT_EQ(op(c.body.c_str()), c.want) << c.body;
}

} // namespace
} // namespace wyvel::api
