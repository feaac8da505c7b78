#include "core/api/bodies/change_bodies.hpp"
#include "core/api/testing/read_record.hpp"
#include "core/api/bodies/workspace_bodies.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wyvel::api {
namespace {

using namespace testing;

TEST(ChangeBodies, Queries) {
    const Case changes[] = {
        {"", R"(ok {"compare":"uncommitted"})"},
        {"compare=branch&x=1", R"(ok {"compare":"branch"})"},
        {"compare=Branch", "unknown variant `Branch`, expected `uncommitted` or `branch`"},
        {"compare=branch&compare=branch", "duplicate field `compare`"},
    };
    for (const auto& c : changes) EXPECT_EQ(read_query<ChangesQuery>(c.body), c.want) << c.body;

    const Case diffs[] = {
        {"path=a.php", R"(ok {"path":"a.php","ignoreWhitespace":false,"full":false,"context":null,"compare":"uncommitted"})"},
        {"path=a+b.php&ignoreWhitespace=true&full=true&context=%2B3&compare=branch",
         R"(ok {"path":"a b.php","ignoreWhitespace":true,"full":true,"context":3,"compare":"branch"})"},
        {"full=true", "missing field `path`"},
        {"path=a&context=", "cannot parse integer from empty string"},
        {"path=a&context=+3", "invalid digit found in string"},
        {"path=a&context=-1", "invalid digit found in string"},
        {"path=a&context=4294967296", "number too large to fit in target type"},
        {"path=a&full=1", "provided string was not `true` or `false`"},
    };
    for (const auto& c : diffs) EXPECT_EQ(read_query<DiffQuery>(c.body), c.want) << c.body;
    EXPECT_EQ(read_query<PullRequestQuery>("fresh=true"), R"(ok {"fresh":true})");
    EXPECT_EQ(read_query<PullRequestQuery>("fresh="), "provided string was not `true` or `false`");
}

TEST(ChangeBodies, BaseReviewAndFix) {
    const Case bases[] = {
        {"{}", R"(ok {"base":null})"},
        {R"({"base":null})", R"(ok {"base":null})"},
        {"[null]", R"(ok {"base":null})"},
        {"[]", refused(shape, "invalid length 0, expected struct BaseBody with 1 element at line 1 column 2")},
    };
    for (const auto& c : bases) EXPECT_EQ(read<BaseBody>(c.body), c.want) << c.body;

    const Case reviews[] = {
        {R"({"path":"a","selection":null})", R"(ok {"path":"a","selection":null})"},
        {R"(["a"])", R"(ok {"path":"a","selection":null})"},
        {R"({"path":"a","selection":{"start":9,"end":2}})", R"(ok {"path":"a","selection":{"start":9,"end":2}})"},
        {R"({"path":"a","selection":{"start":1}})", refused(shape, "selection: missing field `end` at line 1 column 35")},
        {R"({"path":"a","selection":[1]})", refused(shape, "selection: invalid length 1, expected struct LineRange with 2 elements at line 1 column 27")},
        {R"({"path":"a","selection":{"start":-1,"end":2}})", refused(shape, "selection.start: invalid value: integer `-1`, expected u32 at line 1 column 35")},
        {R"({"path":"a","selection":{"start":2.5,"end":2}})",
         refused(shape, "selection.start: invalid type: floating point `2.5`, expected u32 at line 1 column 36")},
        {R"({"path":"a","selection":"1-2"})", refused(shape, "selection: invalid type: string \"1-2\", expected struct LineRange at line 1 column 29")},
    };
    for (const auto& c : reviews) EXPECT_EQ(read<ReviewBody>(c.body), c.want) << c.body;

    const Case fixes[] = {
        {"{}", R"(ok {"about":null})"},
        {"[]", R"(ok {"about":null})"},
        {R"({"about":null})", R"(ok {"about":null})"},
        {R"({"about":{"key":"php"}})", refused(shape, "about: missing field `shown` at line 1 column 22")},
        {R"({"about":["php","8.3"]})", R"(ok {"about":{"key":"php","shown":"8.3"}})"},
    };
    for (const auto& c : fixes) EXPECT_EQ(read<FixBody>(c.body), c.want) << c.body;
}

TEST(ChangeBodies, DiscardCommitAndPush) {
    EXPECT_EQ(read<DiscardBody>(R"({"paths":[]})"), R"(ok {"paths":[]})");
    EXPECT_EQ(read<DiscardBody>(R"({"paths":["a"],"force":true})"),
              refused(shape, "unknown field `force`, expected `paths` at line 1 column 22"));
    EXPECT_EQ(read<DiscardBody>(R"({"paths":null})"), refused(shape, "paths: invalid type: null, expected a sequence at line 1 column 13"));

    const std::string item = R"({"path":"a","action":"moveToTrash","keepsStaged":false,"overwritesFrom":false,"stagedCopy":true,)"
                             R"("fingerprint":"f","force":1})";
    const Case confirmed[] = {
        {R"({"files":[)" + item + "]}",
         R"(ok {"files":[{"path":"a","from":null,"action":"moveToTrash","added":null,"removed":null,"keepsStaged":false,)"
         R"("overwritesFrom":false,"stagedCopy":true,"onDisk":false,"fingerprint":"f"}]})"},
        {R"({"files":[],"force":1})", refused(shape, "unknown field `force`, expected `files` at line 1 column 19")},
        {R"({"files":[{"path":"a","action":"discard","keepsStaged":false,"overwritesFrom":false,"stagedCopy":true}]})",
         refused(shape, "files[0].action: unknown variant `discard`, expected one of `restoreFromIndex`, `restoreFromHead`, "
                        "`moveToTrash`, `unstageAndTrash`, `renameBack` at line 1 column 40")},
        {R"({"files":[{"path":"a","action":"renameBack","keepsStaged":false,"overwritesFrom":false,"stagedCopy":true}]})",
         refused(shape, "files[0]: missing field `fingerprint` at line 1 column 105")},
        {R"({"files":[["a",null,"restoreFromHead",1,2,false,false,false,true,"f"]]})",
         R"(ok {"files":[{"path":"a","from":null,"action":"restoreFromHead","added":1,"removed":2,"keepsStaged":false,)"
         R"("overwritesFrom":false,"stagedCopy":false,"onDisk":true,"fingerprint":"f"}]})"},
        {R"({"files":[["a",null,"restoreFromHead",1,2,false,false,false,true]]})",
         refused(shape, "files[0]: invalid length 9, expected struct DiscardItem with 10 elements at line 1 column 65")},
    };
    for (const auto& c : confirmed) EXPECT_EQ(read<ConfirmedBody>(c.body), c.want) << c.body;

    const Case commits[] = {
        {R"({"message":""})", R"(ok {"message":"","hooks":"ask","fingerprint":null,"digest":null,"sshAuthSock":null})"},
        {R"(["fix"])", R"(ok {"message":"fix","hooks":"ask","fingerprint":null,"digest":null,"sshAuthSock":null})"},
        {R"({"message":"m","hooks":"trustAndRun","fingerprint":"f","digest":"d","sshAuthSock":"/tmp/a"})",
         R"(ok {"message":"m","hooks":"trustAndRun","fingerprint":"f","digest":"d","sshAuthSock":"/tmp/a"})"},
        {R"({"message":"m","hooks":"Skip"})",
         refused(shape, "hooks: unknown variant `Skip`, expected one of `ask`, `trustAndRun`, `skip` at line 1 column 29")},
        {R"({"message":"m","force":true})",
         refused(shape, "unknown field `force`, expected one of `message`, `hooks`, `fingerprint`, `digest`, `sshAuthSock` at line 1 column 22")},
        {"[]", refused(shape, "invalid length 0, expected struct CommitWire with 5 elements at line 1 column 2")},
    };
    for (const auto& c : commits) EXPECT_EQ(read<CommitWire>(c.body), c.want) << c.body;

    constexpr std::string_view push_defaults =
        R"(ok {"setUpstream":false,"hooks":"ask","fingerprint":null,"digest":null,"sshAuthSock":null})";
    EXPECT_EQ(read<PushWire>("{}"), push_defaults);
    EXPECT_EQ(read<PushWire>("[]"), push_defaults);
    EXPECT_EQ(read<PushWire>(R"({"setUpstream":null})"), refused(shape, "setUpstream: invalid type: null, expected a boolean at line 1 column 19"));
    EXPECT_EQ(read<PushWire>(R"({"remote":"o"})"),
              refused(shape, "unknown field `remote`, expected one of `setUpstream`, `hooks`, `fingerprint`, `digest`, `sshAuthSock` at line 1 column 9"));
}

TEST(ChangeBodies, Comments) {
    const Case added[] = {
        {R"({"file":"a.php","line":3,"body":"x","extra":[1]})", R"(ok {"file":"a.php","line":3,"body":"x"})"},
        {R"(["a.php",3,"x"])", R"(ok {"file":"a.php","line":3,"body":"x"})"},
        {R"({"file":"a.php","line":-1,"body":"x"})", refused(shape, "line: invalid value: integer `-1`, expected u32 at line 1 column 25")},
        {R"({"file":"a.php","line":4294967296,"body":"x"})",
         refused(shape, "line: invalid value: integer `4294967296`, expected u32 at line 1 column 33")},
        {R"({"file":"a.php","body":"x"})", refused(shape, "missing field `line` at line 1 column 27")},
        {R"({"file":"a.php","file":"b","line":1,"body":"x"})", refused(shape, "duplicate field `file` at line 1 column 22")},
        {R"(["a.php",3])", refused(shape, "invalid length 2, expected struct NewComment with 3 elements at line 1 column 11")},
    };
    for (const auto& c : added) EXPECT_EQ(read<NewComment>(c.body), c.want) << c.body;
    EXPECT_EQ(read<CommentBody>(R"(["x"])"), R"(ok {"body":"x"})");
    EXPECT_EQ(read<CommentBody>("{}"), refused(shape, "missing field `body` at line 1 column 2"));

    const Case resolves[] = {
        {"{}", R"(ok {"agent":false,"by":null})"},
        {"[]", R"(ok {"agent":false,"by":null})"},
        {R"([true])", R"(ok {"agent":true,"by":null})"},
        {R"([true,"Claude",1])", refused(syntax, "trailing characters at line 1 column 16")},
        {R"({"agent":true,"by":null})", R"(ok {"agent":true,"by":null})"},
        {R"({"agent":"yes"})", refused(shape, "agent: invalid type: string \"yes\", expected a boolean at line 1 column 14")},
    };
    for (const auto& c : resolves) EXPECT_EQ(read<ResolveBody>(c.body), c.want) << c.body;
    EXPECT_EQ(read_query<CommentListQuery>("resolved=true&other=1"), R"(ok {"resolved":true})");
    EXPECT_EQ(read_query<CommentListQuery>("resolved=true&resolved=false"), "duplicate field `resolved`");
}

TEST(WorkspaceBodies, AddMergeAndDelegate) {
    const Case adds[] = {
        {R"({"branch":"feat"})", R"(ok {"branch":"feat","base":null,"database":"shared"})"},
        {R"(["feat"])", R"(ok {"branch":"feat","base":null,"database":"shared"})"},
        {R"(["feat","main","copy"])", R"(ok {"branch":"feat","base":"main","database":"copy"})"},
        {"[]", refused(shape, "invalid length 0, expected struct AddWorkspace with 3 elements at line 1 column 2")},
        {R"({"branch":"feat","database":"Copy"})",
         refused(shape, "database: unknown variant `Copy`, expected one of `shared`, `copy`, `empty` at line 1 column 34")},
        {R"({"branch":"feat","database":null})", refused(syntax, "database: expected value at line 1 column 28")},
        {R"({"branch":"feat","force":true})",
         refused(shape, "unknown field `force`, expected one of `branch`, `base`, `database` at line 1 column 24")},
    };
    for (const auto& c : adds) EXPECT_EQ(read<AddWorkspace>(c.body), c.want) << c.body;

    EXPECT_EQ(read<MergeWire>("{}"),
              R"(ok {"push":false,"remove":false,"hooks":"ask","fingerprint":null,"digest":null,"sshAuthSock":null})");
    EXPECT_EQ(read<MergeWire>("[]"), read<MergeWire>("{}"));
    EXPECT_EQ(read<MergeWire>(R"({"push":null})"), refused(shape, "push: invalid type: null, expected a boolean at line 1 column 12"));
    EXPECT_EQ(read<MergeWire>(R"({"squash":true})"),
              refused(shape, "unknown field `squash`, expected one of `push`, `remove`, `hooks`, `fingerprint`, `digest`, "
                             "`sshAuthSock` at line 1 column 9"));

    const Case delegates[] = {
        {R"({"task":"t","write":["a"]})", R"(ok {"task":"t","read":[],"write":["a"]})"},
        {R"({"task":"t"})", refused(shape, "missing field `write` at line 1 column 12")},
        {R"({"read":[]})", refused(shape, "missing field `task` at line 1 column 11")},
        {R"({"task":"t","write":null})", refused(shape, "write: invalid type: null, expected a sequence at line 1 column 24")},
        {R"(["t",[],["a"]])", refused(shape, "invalid type: sequence, expected struct DelegateAsk at line 1 column 0")},
        {R"({"task":"t","write":[],"model":"m"})",
         refused(shape, "unknown field `model`, expected one of `task`, `read`, `write` at line 1 column 30")},
    };
    for (const auto& c : delegates) EXPECT_EQ(read<DelegateAsk>(c.body), c.want) << c.body;
}

} // namespace
} // namespace wyvel::api
