#include "core/api/bodies.hpp"
#include "core/api/bodies/note_bodies.hpp"
#include "core/api/bodies/terminal_bodies.hpp"
#include "core/api/testing/read_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api {
namespace {

using namespace testing;

TEST(NoteBodies, Meetings) {
    const Case notes[] = {
        {R"({"action":"takeNotes"})", R"(ok {"action":"takeNotes","title":null,"forCall":null})"},
        {R"({"title":"Standup","forCall":1})", refused(shape, "missing field `action` at line 1 column 31")},
        {R"({"action":"TakeNotes"})",
         refused(shape, "action: unknown variant `TakeNotes`, expected one of `takeNotes`, `stopNotes`, `notThisTime`, "
                        "`dismissReady` at line 1 column 21")},
        {R"({"action":{"stopNotes":null}})", R"(ok {"action":"stopNotes","title":null,"forCall":null})"},
        {R"({"action":"takeNotes","forCall":18446744073709551615})",
         R"(ok {"action":"takeNotes","title":null,"forCall":18446744073709551615})"},
        {R"({"action":"takeNotes","forCall":0})", R"(ok {"action":"takeNotes","title":null,"forCall":0})"},
        {R"({"action":"takeNotes","forCall":null})", R"(ok {"action":"takeNotes","title":null,"forCall":null})"},
        {R"({"action":"takeNotes","forCall":-1})", refused(shape, "forCall: invalid value: integer `-1`, expected u64 at line 1 column 34")},
        {R"({"action":"takeNotes","forCall":1.5})",
         refused(shape, "forCall: invalid type: floating point `1.5`, expected u64 at line 1 column 35")},
        {R"(["notThisTime"])", R"(ok {"action":"notThisTime","title":null,"forCall":null})"},
        {"[]", refused(shape, "invalid length 0, expected struct NotesBody with 3 elements at line 1 column 2")},
        {R"(["stopNotes",null,1,2])", refused(syntax, "trailing characters at line 1 column 21")},
    };
    for (const auto& c : notes) EXPECT_EQ(read<NotesBody>(c.body), c.want) << c.body;

    EXPECT_EQ(read<ExportToBody>(R"({"path":null})"), refused(shape, "path: invalid type: null, expected a string at line 1 column 12"));
    EXPECT_EQ(read<ExportToBody>(R"(["/tmp/m.md"])"), R"(ok {"path":"/tmp/m.md"})");
    EXPECT_EQ(read<TitleBody>(R"({"title":""})"), R"(ok {"title":""})");
    EXPECT_EQ(read<TitleBody>("{}"), refused(shape, "missing field `title` at line 1 column 2"));
    EXPECT_EQ(read<TitleBody>(R"({"title":null})"), refused(shape, "title: invalid type: null, expected a string at line 1 column 13"));
    EXPECT_EQ(read<TitleBody>("[]"), refused(shape, "invalid length 0, expected struct TitleBody with 1 element at line 1 column 2"));
    EXPECT_EQ(read_query<MeetingsQuery>("q=stand+up"), R"(ok {"q":"stand up"})");
}

TEST(NoteBodies, Notes) {
    const Case news[] = {
        {R"({"title":"Plan"})", R"(ok {"title":"Plan","body":"","site":null,"by":null})"},
        {R"({"title":"Plan","body":null})", refused(shape, "body: invalid type: null, expected a string at line 1 column 27")},
        {R"({"title":"Plan","site":null})", R"(ok {"title":"Plan","body":"","site":null,"by":null})"},
        {R"(["Plan"])", R"(ok {"title":"Plan","body":"","site":null,"by":null})"},
        {R"(["Plan","text","shop","Claude"])", R"(ok {"title":"Plan","body":"text","site":"shop","by":"Claude"})"},
        {"[]", refused(shape, "invalid length 0, expected struct NewNote with 4 elements at line 1 column 2")},
        {R"({"body":"b"})", refused(shape, "missing field `title` at line 1 column 12")},
    };
    for (const auto& c : news) EXPECT_EQ(read<NewNote>(c.body), c.want) << c.body;

    constexpr std::string_view nothing = R"(ok {"title":null,"body":null,"site":null,"pinned":null,"append":null,"by":null})";
    EXPECT_EQ(read<NotePatch>("{}"), nothing);
    EXPECT_EQ(read<NotePatch>("[null,null,null,null,null]"), nothing);
    EXPECT_EQ(read<NotePatch>("[null,null,null,null]"),
              refused(shape, "invalid length 4, expected struct NotePatch with 6 elements at line 1 column 21"));
    EXPECT_EQ(read<NotePatch>(R"({"pinned":"true"})"), refused(shape, "pinned: invalid type: string \"true\", expected a boolean at line 1 column 16"));

    const Case queries[] = {
        {"", R"(ok {"q":null,"site":null,"tag":null,"sort":null})"},
        {"tag=", R"(ok {"q":null,"site":null,"tag":"","sort":null})"},
        {"tag=a&tag=b", "duplicate field `tag`"},
        {"page=2", R"(ok {"q":null,"site":null,"tag":null,"sort":null})"},
    };
    for (const auto& c : queries) EXPECT_EQ(read_query<NotesQuery>(c.body), c.want) << c.body;
    EXPECT_EQ(read_query<SiteQuery>(""), R"(ok {"site":null})");
    EXPECT_EQ(read_query<SiteQuery>("site=a&site=a"), "duplicate field `site`");
}

TEST(TerminalBodies, SizesScratchpadsAndRuns) {
    const Case sizes[] = {
        {R"({"cols":120,"rows":30})", R"(ok {"cols":120,"rows":30,"title":null})"},
        {R"({"cols":120})", refused(shape, "missing field `rows` at line 1 column 12")},
        {"{}", refused(shape, "missing field `cols` at line 1 column 2")},
        {R"({"cols":65535,"rows":0})", R"(ok {"cols":65535,"rows":0,"title":null})"},
        {R"({"cols":65536,"rows":1})", refused(shape, "cols: invalid value: integer `65536`, expected u16 at line 1 column 13")},
        {R"({"cols":-1,"rows":1})", refused(shape, "cols: invalid value: integer `-1`, expected u16 at line 1 column 10")},
        {R"({"cols":80.5,"rows":1})", refused(shape, "cols: invalid type: floating point `80.5`, expected u16 at line 1 column 12")},
        {R"({"cols":"80","rows":1})", refused(shape, "cols: invalid type: string \"80\", expected u16 at line 1 column 12")},
        {R"({"cols":80,"rows":null})", refused(shape, "rows: invalid type: null, expected u16 at line 1 column 22")},
        {"[80,24]", R"(ok {"cols":80,"rows":24,"title":null})"},
        {"[80]", refused(shape, "invalid length 1, expected struct SizeBody with 3 elements at line 1 column 4")},
    };
    for (const auto& c : sizes) EXPECT_EQ(read<SizeBody>(c.body), c.want) << c.body;

    EXPECT_EQ(read<ScratchpadBody>("{}"), R"(ok {"title":null,"code":null})");
    EXPECT_EQ(read<ScratchpadBody>("[]"), R"(ok {"title":null,"code":null})");
    EXPECT_EQ(read<ScratchpadBody>(R"({"code":null})"), R"(ok {"title":null,"code":null})");
    EXPECT_EQ(read<RunBody>(R"({"code":"1+1"})"), R"(ok {"code":"1+1","timeout":null})");
    EXPECT_EQ(read<RunBody>(R"({"code":"1+1","timeout":null})"), R"(ok {"code":"1+1","timeout":null})");
    EXPECT_EQ(read<RunBody>("{}"), refused(shape, "missing field `code` at line 1 column 2"));
    EXPECT_EQ(read<RunBody>(R"({"code":null})"), refused(shape, "code: invalid type: null, expected a string at line 1 column 12"));
    EXPECT_EQ(read<RunBody>("[]"), refused(shape, "invalid length 0, expected struct RunBody with 2 elements at line 1 column 2"));
}

} // namespace
} // namespace wyvel::api
