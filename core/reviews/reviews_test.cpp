#include "core/reviews/comment_lines.hpp"
#include "core/reviews/comment_store.hpp"
#include "core/reviews/comments.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

namespace wyvel::reviews {
namespace {

using wyvel::testing::TempFolderTest;
using wyvel::testing::TempFolder;
using wyvel::testing::write_file;

ChangeComment comment(std::string id, std::string site = "shop", std::uint32_t line = 1) {
    ChangeComment c;
    c.id = std::move(id);
    c.site = std::move(site);
    c.file = "a.php";
    c.line = line;
    c.line_text = "echo 1;";
    c.head = "abc";
    c.body = "check this";
    c.created_ms = 100;
    return c;
}

TEST(CommentTexts, BodiesNamesIdsAndCounts) {
    EXPECT_EQ(check_comment_body("  fix this \n").value(), "fix this");
    EXPECT_EQ(check_comment_body(" \n\t\u3000").error().text(), "A comment needs some text.");
    const std::string ten_thousand(9999, 'a');
    EXPECT_TRUE(check_comment_body(" " + ten_thousand + "\u00e9 "));
    EXPECT_EQ(check_comment_body(ten_thousand + "ab").error().text(), "A comment holds at most 10,000 characters.");

    const std::pair<std::optional<std::string>, std::string> agents[] = {
        {std::nullopt, "an assistant"}, {"  ", "an assistant"},      {" YOU ", "an assistant"},
        {"A Commit", "an assistant"},   {"a  commit", "a  commit"},  {" Claude ", "Claude"},
        {std::string(75, 'x'), std::string(60, 'x')},
    };
    for (const auto& [by, want] : agents) EXPECT_EQ(agent_resolver_name(by), want) << by.value_or("(none)");

    for (int i = 0; i < 20; ++i) {
        auto id = new_comment_id();
        EXPECT_EQ(id.size(), 16u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    }

    EXPECT_EQ(comment_limit_text("shop"), "shop has 1,000 open comments. Resolve some, then add more.");
}

TEST(CommentTexts, JsonMembersInNameOrderWithAbsentOnesLeftOut) {
    auto c = comment("0123456789abcdef");
    c.head.reset();
    EXPECT_EQ(comment_json(c).dump(),
              R"({"body":"check this","by":"you","createdMs":100,"file":"a.php","id":"0123456789abcdef","kept":true,)"
              R"("line":1,"lineText":"echo 1;","onChange":true,"site":"shop","state":"open"})");
    c.state = CommentState::resolved;
    c.resolved_ms = 7;
    c.resolved_by = "a commit";
    c.head = "abc";
    auto j = comment_json(c);
    EXPECT_EQ(j["head"], "abc");
    EXPECT_EQ(j["resolvedBy"], "a commit");
    EXPECT_EQ(j["resolvedMs"], 7);
    EXPECT_EQ(j["state"], "resolved");
}

class CommentStore : public TempFolderTest {
protected:
    void SetUp() override {
        conn = store::testing::migrated_open(dir / "wyvel.db");
        ASSERT_TRUE(conn);
    }
    void add(const ChangeComment& c) {
        auto r = insert_change_comment(conn, c);
        ASSERT_TRUE(r) << r.error().text();
    }
    ChangeComment get(const std::string& id, const std::string& site = "shop") {
        auto c = get_comment(conn, site, id);
        EXPECT_TRUE(c && *c) << id;
        return c && *c ? **c : ChangeComment{};
    }
    std::vector<std::string> ids(bool resolved, const std::optional<std::string>& file = std::nullopt) {
        std::vector<std::string> out;
        auto list = list_comments(conn, "shop", file, resolved);
        EXPECT_TRUE(list) << list.error().text();
        for (const auto& c : list.value_or(std::vector<ChangeComment>{})) out.push_back(c.id);
        return out;
    }
    store::Connection conn;
};

TEST_F(CommentStore, RowsRoundTripAndListInFileLineTimeOrder) {
    auto full = comment("a", "shop", 9);
    full.by = CommentAuthor::model;
    full.kept = false;
    full.on_change = false;
    full.state = CommentState::outdated;
    full.created_ms = std::numeric_limits<std::uint64_t>::max();
    add(full);
    auto read = get("a");
    EXPECT_EQ(read.created_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    read.created_ms = full.created_ms;
    EXPECT_EQ(read, full);

    auto second = comment("b", "shop", 2);
    second.file = "b.php";
    add(second);
    auto third = comment("c", "shop", 9);
    third.created_ms = 50;
    add(third);
    auto fourth = comment("d", "shop", 9);
    fourth.created_ms = 50;
    fourth.state = CommentState::resolved;
    add(fourth);
    add(comment("e", "blog", 1));
    EXPECT_EQ(ids(false), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(ids(true), (std::vector<std::string>{"c", "d", "a", "b"}));
    EXPECT_EQ(ids(true, "b.php"), (std::vector<std::string>{"b"}));
    EXPECT_FALSE(*get_comment(conn, "blog", "a"));
    EXPECT_FALSE(insert_change_comment(conn, comment("a"))) << "a second row with the same id";

    // Lines that don't fit, and words the record doesn't know, as another program may leave them.
    store::testing::exec(conn, "UPDATE change_comments SET line = -4 WHERE id = 'b'");
    EXPECT_EQ(get("b").line, 0u);
    store::testing::exec(conn, "UPDATE change_comments SET line = 4294967296 WHERE id = 'b'");
    EXPECT_EQ(get("b").line, 0u);
    store::testing::exec(conn, "PRAGMA ignore_check_constraints = ON");
    store::testing::exec(conn, "UPDATE change_comments SET state = 'gone' WHERE id = 'c'");
    auto broken = list_comments(conn, "shop", std::nullopt, false);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().text().find("column 10: unknown value gone"), std::string::npos) << broken.error().text();
    store::testing::exec(conn, "UPDATE change_comments SET state = 'open', by = 'them' WHERE id = 'c'");
    EXPECT_NE(get_comment(conn, "shop", "c").error().text().find("column 8: unknown value them"), std::string::npos);
}

TEST_F(CommentStore, TheLimitCountsOnlyUnresolvedComments) {
    for (int i = 0; i < 999; ++i) {
        auto c = comment(fmt::format("{:016x}", i));
        c.state = i % 2 ? CommentState::open : CommentState::outdated;
        add(c);
    }
    auto resolved = comment("resolved");
    resolved.state = CommentState::resolved;
    add(resolved);
    add(comment("other site", "blog"));
    EXPECT_TRUE(add_comment_within_limit(conn, comment("the 1000th")).value());
    EXPECT_FALSE(add_comment_within_limit(conn, comment("the 1001st")).value());
    EXPECT_FALSE(*get_comment(conn, "shop", "the 1001st"));
    EXPECT_EQ(count_open_comments(conn, "shop").value(), 1000);
    EXPECT_TRUE(resolve_comment(conn, "shop", "the 1000th", 5, "you").value());
    EXPECT_TRUE(add_comment_within_limit(conn, comment("the 1001st")).value());
}

TEST_F(CommentStore, EditsKeepsResolutionsAndDeletes) {
    add(comment("mine"));
    auto model = comment("model");
    model.by = CommentAuthor::model;
    model.kept = false;
    add(model);

    EXPECT_TRUE(edit_own_comment(conn, "shop", "mine", "new text").value());
    EXPECT_EQ(get("mine").body, "new text");
    EXPECT_FALSE(edit_own_comment(conn, "shop", "model", "x").value());
    EXPECT_FALSE(edit_own_comment(conn, "blog", "mine", "x").value());
    EXPECT_FALSE(edit_own_comment(conn, "shop", "nobody", "x").value());

    EXPECT_TRUE(keep_comment(conn, "shop", "model").value());
    EXPECT_TRUE(get("model").kept);
    EXPECT_TRUE(keep_comment(conn, "shop", "mine").value());
    EXPECT_FALSE(keep_comment(conn, "shop", "nobody").value());

    EXPECT_TRUE(resolve_comment(conn, "shop", "mine", 10, "you").value());
    EXPECT_FALSE(resolve_comment(conn, "shop", "mine", 20, "Claude").value());
    auto resolved = get("mine");
    EXPECT_EQ(resolved.state, CommentState::resolved);
    EXPECT_EQ(resolved.resolved_ms, 10u);
    EXPECT_EQ(resolved.resolved_by, "you");
    EXPECT_FALSE(edit_own_comment(conn, "shop", "mine", "again").value());
    EXPECT_EQ(get("mine").body, "new text");

    EXPECT_TRUE(delete_comment(conn, "shop", "mine").value());
    EXPECT_FALSE(delete_comment(conn, "shop", "mine").value());
    EXPECT_TRUE(delete_comment(conn, "shop", "model").value());
}

TEST_F(CommentStore, TheModelsCommentsAreReplacedWithinTheLimit) {
    auto model = [](std::string id, std::uint32_t line) {
        auto c = comment(std::move(id), "shop", line);
        c.by = CommentAuthor::model;
        c.kept = false;
        return c;
    };
    for (std::uint32_t line : {5, 10, 20}) add(model(fmt::format("model {}", line), line));
    auto kept = model("kept", 12);
    kept.kept = true;
    add(kept);
    auto resolved = model("resolved", 12);
    resolved.state = CommentState::resolved;
    add(resolved);
    add(comment("mine", "shop", 15));
    auto elsewhere = model("elsewhere", 12);
    elsewhere.file = "b.php";
    add(elsewhere);

    EXPECT_EQ(delete_model_comments(conn, "shop", "a.php", LineSpan{10, 20}, {model("new", 11)}).value(), 2);
    EXPECT_EQ(ids(true, "a.php"), (std::vector<std::string>{"model 5", "new", "kept", "resolved", "mine"}));

    // A failing insert (an id taken) leaves everything as it was.
    EXPECT_FALSE(delete_model_comments(conn, "shop", "a.php", std::nullopt, {model("fresh", 1), model("mine", 2)}));
    EXPECT_EQ(ids(true, "a.php"), (std::vector<std::string>{"model 5", "new", "kept", "resolved", "mine"}));

    // 998 unresolved, 2 of them the model's pending ones on a.php: 4 new fit, 5 don't.
    for (int i = 0; i < 993; ++i) add(comment(fmt::format("{:016x}", i), "shop", 100));
    ASSERT_EQ(count_open_comments(conn, "shop").value(), 998);
    auto batch = [&](int n) {
        std::vector<ChangeComment> out;
        for (int i = 0; i < n; ++i) out.push_back(model(fmt::format("batch {}", i), 30));
        return out;
    };
    EXPECT_FALSE(replace_model_comments(conn, "shop", "a.php", std::nullopt, batch(5)).value());
    EXPECT_EQ(count_open_comments(conn, "shop").value(), 998);
    EXPECT_TRUE(replace_model_comments(conn, "shop", "a.php", std::nullopt, batch(4)).value());
    EXPECT_EQ(count_open_comments(conn, "shop").value(), 1000);
    EXPECT_FALSE(*get_comment(conn, "shop", "model 5"));
}

TEST_F(CommentStore, AnchorsApplyTogetherOrNotAtAll) {
    add(comment("moves", "shop", 4));
    add(comment("committed"));
    auto done = comment("done");
    done.state = CommentState::resolved;
    done.resolved_ms = 1;
    done.resolved_by = "you";
    add(done);

    const std::vector<CommentSync> updates = {
        CommentCommitted{"committed"},
        CommentMove{"moves", 7, "echo 1;", CommentState::outdated},
        CommentMove{"done", 9, "echo 1;", CommentState::open},
        CommentCommitted{"done"},
    };
    // The second statement fails: nothing of the batch stays.
    store::testing::exec(conn, "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF line ON change_comments "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(apply_comment_anchors(conn, "shop", std::nullopt, 50, updates));
    EXPECT_EQ(get("committed").state, CommentState::open);
    EXPECT_EQ(get("moves").line, 4u);
    store::testing::exec(conn, "DROP TRIGGER refuse");

    ASSERT_TRUE(apply_comment_anchors(conn, "shop", std::nullopt, 50, updates));
    auto committed = get("committed");
    EXPECT_EQ(committed.state, CommentState::resolved);
    EXPECT_EQ(committed.resolved_by, "a commit");
    EXPECT_EQ(committed.resolved_ms, 50u);
    auto moved = get("moves");
    EXPECT_EQ(moved.line, 7u);
    EXPECT_EQ(moved.state, CommentState::outdated);
    EXPECT_EQ(moved.head, std::nullopt);
    EXPECT_EQ(get("done"), done) << "a resolved comment never changes";
}

TEST_F(CommentStore, UpkeepDropsOldResolutionsAndGoneSitesComments) {
    auto old_resolved = comment("old resolved");
    old_resolved.state = CommentState::resolved;
    old_resolved.resolved_ms = 10;
    add(old_resolved);
    auto new_resolved = comment("new resolved");
    new_resolved.state = CommentState::resolved;
    new_resolved.resolved_ms = 30;
    add(new_resolved);
    auto never = comment("resolved without a time");
    never.state = CommentState::resolved;
    add(never);
    add(comment("open on a live site"));
    add(comment("open on a gone site", "gone"));
    auto gone_resolved = comment("resolved on a gone site", "gone");
    gone_resolved.state = CommentState::resolved;
    gone_resolved.resolved_ms = 40;
    add(gone_resolved);
    auto recent = comment("recent on another gone site", "recent");
    recent.created_ms = 500;
    add(recent);

    EXPECT_EQ(prune_comments_job(conn, {"shop"}, 20, 200).value(), 1);
    auto left = [&](const std::string& site) {
        std::vector<std::string> out;
        auto list = list_comments(conn, site, std::nullopt, true);
        EXPECT_TRUE(list);
        for (const auto& c : list.value_or(std::vector<ChangeComment>{})) out.push_back(c.id);
        return out;
    };
    EXPECT_EQ(left("shop"), (std::vector<std::string>{"new resolved", "open on a live site", "resolved without a time"}));
    EXPECT_EQ(left("gone"), (std::vector<std::string>{"resolved on a gone site"}));
    EXPECT_EQ(left("recent"), (std::vector<std::string>{"recent on another gone site"}));
    // With no sites at all, every site past the cut-off loses its unresolved comments.
    EXPECT_EQ(prune_comments_job(conn, {}, 0, 200).value(), 1);
    EXPECT_TRUE(left("shop").size() == 2);
}

TEST(CommentLines, AddedLinesOfAPatch) {
    const std::string patch = "diff --git a/a b/a\n--- a/a\n+++ b/a\n"
                              "@@ -1,3 +1,4 @@\n one\n+two\n three\n-four\n+FOUR\n"
                              "@@ -10 +11,2 @@ function x()\n-old\n+new\n+\n\\ No newline at end of file\n"
                              "diff --git a/b b/b\n+not in a hunk\n";
    EXPECT_EQ(added_lines(patch), (std::set<std::uint32_t>{2, 4, 11, 12}));
    EXPECT_EQ(added_lines("@@ -0,0 +1,2 @@\n+a\n+b\n"), (std::set<std::uint32_t>{1, 2}));
    EXPECT_EQ(added_lines("@@ -1 +1 @@\n-a\n+b\n+c\n"), (std::set<std::uint32_t>{1})) << "the hunk ends when its counts do";
    EXPECT_TRUE(added_lines("@@ -x +1 @@\n+a\n").empty());
}

TEST(CommentLines, FindingTheLineAgain) {
    std::vector<std::string> lines = {"a", "x", "b", "key", "c", "key", "d", "spaced \t\r"};
    struct Case {
        std::uint32_t stored;
        std::string text;
        std::optional<std::uint32_t> want;
    };
    const Case cases[] = {
        {4, "key", 4},            // still there
        {5, "key", 4},            // equal distance: the line above wins
        {1, "key", 4},            // below only
        {7, "a", 1},              // above only
        {1, "a", 1},              // line 1 never looks at line 0
        {20, "d", 7},             // a stored line past the end of a shortened file
        {3, "nowhere", std::nullopt},
        {0, "a", 1},
        {8, "spaced", 8},         // trailing white space (a CR too) is no part of a line
        {8, "spaced  ", 8},       // nor of a key stored with it
        {2, "x\u3000", 2},        // Unicode white space counts
    };
    for (const auto& c : cases) EXPECT_EQ(find_comment_line(lines, c.stored, c.text), c.want) << c.stored << " " << c.text;

    std::vector<std::string> far(400, "filler");
    far[0] = "key";
    EXPECT_EQ(find_comment_line(far, 201, "key"), 1u);
    EXPECT_EQ(find_comment_line(far, 202, "key"), std::nullopt) << "201 lines away";

    // The key is the line's first 1,000 characters.
    std::vector<std::string> longer = {std::string(1500, 'z')};
    EXPECT_EQ(find_comment_line(longer, 1, std::string(1000, 'z')), 1u);
    EXPECT_EQ(line_at_distance(std::numeric_limits<std::uint32_t>::max(), lines, "a", 1).first, false);
}

TEST(CommentLines, PlacementAndTheWriteItNeeds) {
    CommentedFile file{CommentedFile::Kind::text, {"one", "two", "echo 1;"}, {3}};
    auto c = comment("x", "shop", 3);
    using P = Placement::Kind;
    EXPECT_EQ(place_comment(c, file, "abc").kind, P::open_at);
    EXPECT_FALSE(comment_change(c, file, "abc")) << "nothing moved";

    // Committed: the head moved on and the line is no longer added.
    CommentedFile committed{CommentedFile::Kind::text, {"one", "two", "echo 1;"}, {}};
    EXPECT_EQ(place_comment(c, committed, "def").kind, P::resolve_by_commit);
    EXPECT_EQ(comment_change(c, committed, "def"), CommentSync(CommentCommitted{"x"}));
    // Before the first commit there is no head; after it the heads differ.
    auto first = c;
    first.head.reset();
    EXPECT_EQ(place_comment(first, committed, "abc").kind, P::resolve_by_commit);
    EXPECT_EQ(place_comment(first, file, "abc").kind, P::open_at) << "still an added line";
    auto context = c;
    context.on_change = false;
    EXPECT_EQ(comment_change(context, committed, "def"), CommentSync(CommentMove{"x", 3, "echo 1;", CommentState::open}))
        << "a context line follows the new head";

    CommentedFile moved{CommentedFile::Kind::text, {"a", "b", "c", "one", "two", "echo 1;"}, {6}};
    EXPECT_EQ(comment_change(c, moved, "abc"), CommentSync(CommentMove{"x", 6, "echo 1;", CommentState::open}));

    CommentedFile without{CommentedFile::Kind::text, {"one", "two"}, {}};
    EXPECT_EQ(comment_change(c, without, "abc"), CommentSync(CommentMove{"x", 3, "echo 1;", CommentState::outdated}));
    auto outdated = c;
    outdated.state = CommentState::outdated;
    EXPECT_FALSE(comment_change(outdated, without, "abc"));
    EXPECT_EQ(comment_change(outdated, file, "abc"), CommentSync(CommentMove{"x", 3, "echo 1;", CommentState::open}))
        << "its text came back";

    EXPECT_EQ(comment_change(c, CommentedFile{CommentedFile::Kind::gone, {}, {}}, "abc"),
              CommentSync(CommentMove{"x", 3, "echo 1;", CommentState::outdated}));
    EXPECT_FALSE(comment_change(c, CommentedFile{}, "def")) << "a file that can't be judged";
    auto resolved = c;
    resolved.state = CommentState::resolved;
    EXPECT_FALSE(comment_change(resolved, without, "def"));
}

class CommentedFiles : public TempFolderTest {};

TEST_F(CommentedFiles, AreReadOnlyAsSmallPlainText) {
    write_file(dir / "a.php", "one\r\ntwo\n\nlast");
    EXPECT_EQ(read_text_lines(dir, "a.php"), (std::vector<std::string>{"one\r", "two", "", "last"}));
    write_file(dir / "b.txt", "x\n");
    EXPECT_EQ(read_text_lines(dir, "b.txt"), (std::vector<std::string>{"x", ""}));
    write_file(dir / "exact", std::string(commented_file_limit, 'a'));
    EXPECT_TRUE(read_text_lines(dir, "exact"));
    write_file(dir / "over", std::string(commented_file_limit + 1, 'a'));
    EXPECT_FALSE(read_text_lines(dir, "over"));
    write_file(dir / "zero", std::string("a\0b", 3));
    EXPECT_FALSE(read_text_lines(dir, "zero"));
    fs::create_symlink(dir / "a.php", dir / "link");
    EXPECT_FALSE(read_text_lines(dir, "link"));
    fs::create_directories(dir / "sub");
    EXPECT_FALSE(read_text_lines(dir, "sub"));
    EXPECT_FALSE(read_text_lines(dir, "../" + dir.filename().string() + "/a.php"));
    TempFolder outside;
    write_file(outside.path() / "secret", "s\n");
    fs::create_directory_symlink(outside.path(), dir / "out");
    EXPECT_FALSE(read_text_lines(dir, "out/secret")) << "a folder link that leads out";
    EXPECT_FALSE(read_text_lines(dir, "missing"));
}

} // namespace
} // namespace wyvel::reviews
