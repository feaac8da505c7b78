// The chat's own rules without a model: its records, its tables, fitting a refused conversation,
// the room a tool's answer gets, and what of a tool's answer the model and the store never see.
#include "core/base/testing/temp_folder.hpp"
#include "core/chat/chat_records.hpp"
#include "core/chat/chat_tables.hpp"
#include "core/chat/commit_prompt.hpp"
#include "core/chat/context_fit.hpp"
#include "core/chat/hand_over_checks.hpp"
#include "core/chat/hand_over_files.hpp"
#include "core/chat/local_work.hpp"
#include "core/chat/review_prompt.hpp"
#include "core/chat/tool_calls.hpp"
#include "core/chat/tool_list.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <sys/stat.h>

namespace wyvel::chat {
namespace {

using wyvel::testing::TempFolderTest;

TEST(ChatRecords, IdsAreSixteenHexDigitsAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = new_chat_id();
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(ChatRecords, TitlesComeFromTheFirstLine) {
    const std::string sixty(60, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"  Why is shop.test slow?  \r\nmore lines", "Why is shop.test slow?"},
        {sixty, sixty},
        {sixty + "y", std::string(59, 'x') + "\xe2\x80\xa6"},
        {std::string(61, 'a') + "\xc3\xa9", std::string(59, 'a') + "\xe2\x80\xa6"},
        {"\nsecond line", "New chat"},
        {"   ", "New chat"},
    };
    for (const auto& [text, title] : cases) EXPECT_EQ(chat_title(text), title) << text;
}

TEST(ChatRecords, OnlyTheLastAssistantMessagesOpenCallsAreUnanswered) {
    auto call = [](const char* id) {
        return json{{"id", id}, {"type", "function"}, {"function", {{"name", std::string("t_") + id}, {"arguments", "{}"}}}};
    };
    const json asked = {{"role", "assistant"}, {"content", ""}, {"tool_calls", {call("a"), call("b")}}};
    const json answered_a = {{"role", "tool"}, {"tool_call_id", "a"}, {"content", "x"}};
    auto open = unanswered_tool_calls({asked, answered_a});
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].id, "b");
    EXPECT_EQ(open[0].name, "t_b");
    EXPECT_TRUE(unanswered_tool_calls({asked, answered_a, {{"role", "assistant"}, {"content", "done"}}}).empty());
    EXPECT_TRUE(unanswered_tool_calls({{{"role", "user"}, {"content", "hi"}}}).empty());

    const json stored = {{"role", "tool"}, {"tool_call_id", "a"}, {"content", "x"}, {"wyvel", {{"status", "ran"}}}};
    EXPECT_EQ(message_for_model(stored), (json{{"role", "tool"}, {"tool_call_id", "a"}, {"content", "x"}}));
}

TEST(ChatRecords, WrittenOutToolCallsAreCutOutsideFences) {
    const std::pair<std::string, std::string> cases[] = {
        {"Let me look.\n<tool_call>{\"name\":\"list_sites\"}</tool_call>", "Let me look."},
        {"  <function=list_sites>{}</function>", ""},
        {"Like this:\n```\n<tool_call>x\n```\nDone.", "Like this:\n```\n<tool_call>x\n```\nDone."},
        {"Plain answer.  ", "Plain answer."},
    };
    for (const auto& [content, kept] : cases) EXPECT_EQ(cut_written_tool_calls(content), kept) << content;
}

class ChatTables : public TempFolderTest {
protected:
    void SetUp() override {
        conn = store::testing::migrated_open(dir / "wyvel.db");
        ASSERT_TRUE(conn);
        ASSERT_TRUE(insert_chat(conn, "c1", "t", std::nullopt, 100));
    }
    store::sqlite::Connection conn;
};

TEST_F(ChatTables, AppendsCountSeqAndKeepModelAndTaint) {
    auto first = append_chat_message(conn, "c1", {{"role", "user"}, {"content", "hi"}}, "qwen", true, 200);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(*append_chat_message(conn, "c1", {{"role", "assistant"}, {"content", "yo"}}, std::nullopt, false,
                                   std::numeric_limits<std::uint64_t>::max()),
              2);
    ASSERT_TRUE(conn.execute("INSERT INTO chat_messages (chat, seq, message, created_ms) VALUES ('c1', 3, '{} x', 1)"));
    auto chat = load_chat(conn, "c1");
    ASSERT_TRUE(chat && *chat);
    EXPECT_EQ((*chat)->chat.model, "qwen");
    EXPECT_TRUE((*chat)->chat.tainted);
    EXPECT_EQ((*chat)->chat.updated_ms, 9223372036854775807ull);
    ASSERT_EQ((*chat)->messages.size(), 2u);
    EXPECT_EQ(store::testing::value_of<std::string>(conn, "SELECT message FROM chat_messages WHERE seq = 1"),
              R"({"content":"hi","role":"user"})");
    auto item = serialize_chat_item((*chat)->chat);
    EXPECT_FALSE(item.contains("site"));
    EXPECT_EQ(item["model"], "qwen");

    // A chat that isn't there takes nothing.
    EXPECT_FALSE(append_chat_message(conn, "nope", {{"role", "user"}}, std::nullopt, false, 1));
    EXPECT_EQ(store::testing::value_of<std::int64_t>(conn, "SELECT COUNT(*) FROM chat_messages WHERE chat = 'nope'"), 0);
    EXPECT_FALSE(*load_chat(conn, "nope"));

    // Pruning keeps a chat updated exactly at the cutoff; deleting takes its messages.
    EXPECT_EQ(*prune_chats(conn, 0), 0);
    ASSERT_TRUE(delete_chat(conn, "c1"));
    ASSERT_TRUE(delete_chat(conn, "c1"));
    EXPECT_EQ(store::testing::value_of<std::int64_t>(conn, "SELECT COUNT(*) FROM chat_messages"), 0);
}

TEST(ContextFit, OldToolResultsAreLeftOutBeforeTheNewestIsCut) {
    auto tool = [](std::string content) { return json{{"role", "tool"}, {"tool_call_id", "x"}, {"content", content}}; };
    const std::vector<json> messages = {{{"role", "system"}, {"content", "s"}},
                                        {{"role", "user"}, {"content", "first"}},
                                        tool(std::string(4000, 'a')),
                                        {{"role", "user"}, {"content", "second"}},
                                        tool(std::string(4000, 'b'))};
    EXPECT_FALSE(fit_to_model(messages, {}, 4096, "model exploded"));
    auto fitted = fit_to_model(messages, {}, 4096, "The conversation is too long for the model: 5000 tokens, and it holds 4096.");
    ASSERT_TRUE(fitted);
    EXPECT_EQ((*fitted)[2]["content"], "[result left out to fit the model]");
    EXPECT_EQ((*fitted)[4]["content"], std::string(4000, 'b'));

    // Nothing older to leave out: the kept result is cut to at most half.
    auto cut = fit_to_model(*fitted, {}, 4096, "too long for the model: 5000 tokens, 4096");
    ASSERT_TRUE(cut);
    const auto& text = (*cut)[4]["content"].get_ref<const std::string&>();
    EXPECT_TRUE(text.ends_with("\n[cut to fit the model: ask for less]"));
    EXPECT_LE(text.size(), 2000u + 37u);
}

TEST(ContextFit, ToolRoomFollowsWhatIsLeft) {
    auto plain = tool_answer_room("list_sites", json::object(), 32768, 1000);
    EXPECT_EQ(plain.room, 6000u);
    EXPECT_EQ(tool_answer_room("list_sites", json::object(), 4096, 3000).room, 0u);
    auto changes = tool_answer_room("site_changes", json(), 32768, 1000);
    ASSERT_TRUE(changes.args.contains("max_chars"));
    const std::uint64_t max_chars = changes.args["max_chars"];
    EXPECT_EQ(max_chars, 30720u);
    EXPECT_EQ(changes.room, max_chars + max_chars / 4 + 2000);
    EXPECT_EQ(tool_answer_room("site_changes", json::object(), 4096, 2000).room, 0u);
}

TEST(ToolAnswers, SecretsNeverReachTheModelOrTheStore) {
    const json answer = {
        {"url", "postgres://app:hunter2@127.0.0.1:5432/shop"},
        {"env", "APP_NAME=shop\nDB_PASSWORD=hunter2\nSTRIPE_SECRET=sk_live_1\n"},
        {"request", {{"headers", {{{"name", "Cookie"}, {"value", "sid=1"}}, {{"name", "Accept"}, {"value", "*/*"}}}},
                     {"body", "grant_type=password&client_secret=s3cr3t&scope=all"}}},
        {"api_token", "t0k3n"},
        {"html", "<p>big</p>"},
    };
    auto shaped = tool_message_text("get_request", answer.dump(), 100000);
    EXPECT_TRUE(shaped.outside);
    for (const char* secret : {"hunter2", "sk_live_1", "sid=1", "s3cr3t", "t0k3n", "<p>big"})
        EXPECT_EQ(shaped.text.find(secret), std::string::npos) << secret << " in " << shaped.text;
    for (const char* kept : {"APP_NAME=shop", "127.0.0.1:5432/shop", "*/*", "scope=all"})
        EXPECT_NE(shaped.text.find(kept), std::string::npos) << kept << " missing from " << shaped.text;
    EXPECT_EQ(mask_secret_text("export AWS_SECRET_ACCESS_KEY=abc"), "export AWS_SECRET_ACCESS_KEY=\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2");
}

TEST(ToolAnswers, HiddenCharactersGoAndLongAnswersAreCut) {
    auto hidden = tool_message_text("list_services", std::string("a\xe2\x80\x8b" "b"), 100);
    EXPECT_EQ(hidden.text, "ab\n(1 hidden characters were removed.)");
    EXPECT_FALSE(hidden.outside);
    auto cut = tool_message_text("list_sites", std::string(50, 'x'), 10);
    EXPECT_EQ(cut.text, std::string(10, 'x') + "\n\xe2\x80\xa6 (cut: ask for less, with a limit or a filter)");
    EXPECT_EQ(tool_message_text("list_sites", std::unexpected(std::string("boom")), 100).text, "The tool failed: boom");
}

TEST(ToolList, ClassesDecideWhatIsOfferedAndHowACallGoes) {
    std::vector<json> catalogue;
    for (const char* name : {"list_sites", "start_site", "run_code", "made_up", "site_changes"})
        catalogue.push_back({{"name", name},
                             {"description", "d"},
                             {"inputSchema", {{"type", "object"}, {"properties", {{"max_chars", json::object()}}}}}});
    auto full = chat_tool_list(catalogue, false);
    ASSERT_EQ(full.size(), 3u);
    EXPECT_EQ(full[2]["function"]["name"], "site_changes");
    EXPECT_FALSE(full[2]["function"]["parameters"]["properties"].contains("max_chars"));
    EXPECT_EQ(chat_tool_list(catalogue, true).size(), 2u);

    EXPECT_EQ(decide_chat_tool("list_sites", 0, full).kind, Decision::Kind::run);
    EXPECT_EQ(decide_chat_tool("start_site", 2, full).kind, Decision::Kind::ask);
    EXPECT_EQ(decide_chat_tool("start_site", 3, full).text, "Too many actions in one answer. Ask the user which one they want.");
    EXPECT_EQ(decide_chat_tool("run_code", 0, full).text,
              "run_code isn't available in Quenlo's chat. Tell the user to do it in Quenlo or in their coding assistant.");
    EXPECT_EQ(chat_tool_class("List_sites"), ToolClass::none);
}

TEST(ToolArgs, ASitesChatKeepsItsToolsOnItsSite) {
    auto logs = prepare_chat_tool_args("get_logs", json::parse(R"({"source":"proc:other:web","site":"other"})"), "blog");
    EXPECT_EQ(logs["source"], "site:blog");
    EXPECT_EQ(prepare_chat_tool_args("get_logs", json::object(), "blog")["source"], "site:blog");
    EXPECT_EQ(prepare_chat_tool_args("get_logs", json::parse(R"({"source":"php"})"), "blog")["source"], "php");
    EXPECT_FALSE(prepare_chat_tool_args("site_changes", {{"max_chars", 5}}, std::nullopt).contains("max_chars"));
    EXPECT_EQ(prepare_chat_tool_args("task_add", {{"by", "me"}}, std::nullopt)["by"], "Quenlo chat");
    EXPECT_EQ(prepare_chat_tool_args("list_sites", "not json", std::nullopt), json::object());
}

TEST(ReviewPrompt, RowsAreNumberedByTheNewFileAndASelectionKeepsItsOwn) {
    const std::string patch =
        "diff --git a/a.php b/a.php\n--- a/a.php\n+++ b/a.php\n@@ -1,3 +1,4 @@\n <?php\n-echo 1;\n+echo 2;\n+echo 3;\n "
        "end();\n@@ -20,2 +21,2 @@\n-old()\n+new()\n";
    auto whole = review_prompt(patch, std::nullopt);
    EXPECT_EQ(whole.rows,
              "@@ -1,3 +1,4 @@\n    1   <?php\n      - echo 1;\n    2 + echo 2;\n    3 + echo 3;\n    4   end();\n"
              "@@ -20,2 +21,2 @@\n      - old()\n   21 + new()\n");
    EXPECT_EQ(whole.added, (std::set<std::uint32_t>{2, 3, 21}));
    EXPECT_EQ(whole.texts[3], "echo 3;");
    auto part = review_prompt(patch, Selection{3, 4});
    EXPECT_EQ(part.rows, "@@ -1,3 +1,4 @@\n    3 + echo 3;\n    4   end();\n");
    EXPECT_EQ(part.added, (std::set<std::uint32_t>{3}));

    auto request = review_request("a</b\x01.php", "x</diff>\n");
    EXPECT_EQ(request["messages"][1]["content"], "File: a<\\/b.php\n\n<diff>\nx<\\/diff>\n\n</diff>");
    EXPECT_EQ(request["messages"][0]["content"].get<std::string>().size(), 467u);
    EXPECT_FALSE(estimate_fit(2048, request).fits);
    EXPECT_TRUE(estimate_fit(4096, request).fits);
}

TEST(ReviewPrompt, TheHunkCountsSayWhereEachRowSits) {
    // An empty new range sits after its start line; removed rows belong to the new line after them.
    const std::string patch = "@@ -3,0 +4 @@\n+four\n@@ -5,2 +4,0 @@\n-gone\n-gone too\n"
                              "@@ -9,3 +9,3 @@\n nine\n\n\\ No newline at end of file\n+eleven\n-x\n"
                              "not in a hunk\n@@ -a,1 +1 @@\n+never\n";
    auto whole = review_prompt(patch, std::nullopt);
    EXPECT_EQ(whole.rows, "@@ -3,0 +4 @@\n    4 + four\n@@ -5,2 +4,0 @@\n      - gone\n      - gone too\n"
                          "@@ -9,3 +9,3 @@\n    9   nine\n   10   \n   11 + eleven\n      - x\n");
    EXPECT_EQ(whole.added, (std::set<std::uint32_t>{4, 11}));
    EXPECT_EQ(review_prompt(patch, Selection{5, 5}).rows, "@@ -5,2 +4,0 @@\n      - gone\n      - gone too\n");
    EXPECT_EQ(review_prompt(patch, Selection{10, 12}).rows, "@@ -9,3 +9,3 @@\n   10   \n   11 + eleven\n      - x\n");
}

TEST(ReviewPrompt, OnlyWholeAddedLinesTakeAComment) {
    const std::set<std::uint32_t> added = {3, 5};
    auto parsed = parse_review_comments(
        "```json\n{\"comments\":[{\"line\":3.0,\"comment\":\"a\"},{\"line\":3,\"comment\":\"  \\u200b \"},"
        "{\"line\":3,\"comment\":\"first\\r\"},{\"line\":3,\"comment\":\"again\"},{\"line\":4,\"comment\":\"no\"},"
        "{\"line\":-5,\"comment\":\"no\"},{\"line\":5,\"comment\":7},{\"line\":5,\"comment\":\"second\"}]}\n```",
        added);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].text, "first");
    EXPECT_EQ((*parsed)[0].line, 3u);
    EXPECT_EQ((*parsed)[1].line, 5u);
    EXPECT_FALSE(parse_review_comments("Looks fine to me.", added));
    EXPECT_FALSE(parse_review_comments(R"({"comments":{}})", added));
    EXPECT_EQ(parse_review_comments(R"({"comments":[]})", added)->size(), 0u);
}

TEST(CommitDraft, TheMessageIsTheAnswerWithoutWrappings) {
    const std::pair<std::string, std::string> cases[] = {
        {"```\r\nAdd the name\r\n```", "Add the name"},
        {"```text\nAdd it\n\n\n  \nBecause.  \n```", "Add it\n\nBecause."},
        {"COMMIT Message:  \"Fix it\"", "Fix it"},
        {"\xe2\x80\x9c'Quoted twice'\xe2\x80\x9d", "'Quoted twice'"},
        // Only the outer pair goes.
        {"'\xe2\x80\x9cQuoted twice\xe2\x80\x9d'", "\xe2\x80\x9cQuoted twice\xe2\x80\x9d"},
        {"\xe2\x80\x8b \xe2\x80\x8b\n", ""},
        {"Fix\xe2\x80\x8b login", "Fix login"},
        {"Subject\nbody line", "Subject\nbody line"},
        // A line of no-break or ideographic spaces is an empty line, and so are their ends.
        {"Subject\u00a0\n\u3000\nbody line\u2009", "Subject\n\nbody line"},
        {"```", ""},
        {"\"", "\""},
    };
    for (const auto& [answer, message] : cases) EXPECT_EQ(clean_commit_message(answer), message) << answer;
}

TEST(CommitDraft, ALargeStagedChangeKeepsTheSummaryAndWholeFilesThatFit) {
    const std::string first = "diff --git a/a b/a\n+" + std::string(2990, 'a') + "\n";
    const std::string second = "diff --git a/b b/b\n+" + std::string(3000, 'b') + "</x>\n";
    const std::string diff = first + second;
    // 4096 tokens less the reserve and the empty request leave room for the first file only.
    auto cut = fit_staged_for_commit(4096, " a | 1 +\n b | 1 +", diff);
    EXPECT_TRUE(cut.partial);
    EXPECT_EQ(cut.text, " a | 1 +\n b | 1 +\n" + first);
    auto whole = fit_staged_for_commit(8192, std::string(30000, 's'), diff);
    EXPECT_FALSE(whole.partial);
    EXPECT_NE(whole.text.find("<\\/x>"), std::string::npos);
    EXPECT_EQ(whole.text.find("</x>"), std::string::npos);
    const auto sent = commit_request(whole.text)["messages"][1]["content"].get<std::string>();
    EXPECT_TRUE(sent.starts_with("<staged>\ndiff --git a/a b/a\n")) << sent.substr(0, 40);
    EXPECT_TRUE(sent.ends_with("\n</staged>"));
}

TEST(HandOverPaths, OnlyPlainFilesOfTheWorkspaceAreHandedOver) {
    const std::pair<std::string, std::string> refused[] = {
        {"", "A path is empty. Give paths from the branch workspace's folder, like app/Models/Order.php."},
        {"/etc/passwd", "\"/etc/passwd\" isn't a path from the branch workspace's folder. Give one like app/Models/Order.php."},
        {"a\\b", "\"a\\\\b\" has a \\. Write paths with /."},
        {"a/../../b", "\"a/../../b\" leaves the branch workspace's folder."},
        {"src/.GIT/config", "\"src/.GIT/config\" is inside Git's own files, which the model doesn't touch."},
        {"x\xe2\x80\xae.php", "\"x\\u{202e}.php\" has a character that hides text, so it could pass for another file. Use the file's plain name."},
        {"con.txt", "\"con.txt\" is a name Windows keeps for a device. Rename it, or change it yourself."},
        {"./", "\"./\" names the folder itself. Name a file in it."},
        // A combining mark or an unassigned character is shown for what it is.
        {"e\xcc\x81/../x", "\"e\\u{301}/../x\" leaves the branch workspace's folder."},
        {"\xf1\x90\x80\x80/../x \xe3\x80\x80", "\"\\u{50000}/../x \\u{3000}\" leaves the branch workspace's folder."},
    };
    for (const auto& [path, text] : refused) {
        auto checked = check_hand_over_path(path);
        ASSERT_EQ(checked.index(), 1u) << path;
        EXPECT_EQ(std::get<1>(checked), text);
    }
    EXPECT_EQ(std::get<0>(check_hand_over_path(" ./app//Order.php ")), "app/Order.php");

    auto toml = check_delegate_paths("t", {}, {"WYVEL.toml"});
    EXPECT_EQ(std::get<std::string>(toml),
              "WYVEL.toml decides what Quenlo runs for the site, so the model doesn't write it. Change it yourself.");
    EXPECT_EQ(std::get<std::string>(check_delegate_paths("\x01 \xe2\x80\x8b ", {}, {"a"})), "Say what the model should do in task.");
    auto cased = check_delegate_paths("t", {}, {"A.php", "a.php"});
    EXPECT_EQ(std::get<std::string>(cased), "A.php and a.php differ only in case, which is one file on macOS and Windows. Name it once.");
    auto accented = check_delegate_paths("t", {"\xc3\x89T\xc3\x89.php"}, {"\xc3\xa9t\xc3\xa9.php", "\xc3\x89T\xc3\x89.php"});
    EXPECT_EQ(std::get<std::string>(accented), "\xc3\xa9t\xc3\xa9.php and \xc3\x89T\xc3\x89.php differ only in case, which is one file on "
                                                "macOS and Windows. Name it once.");
    auto ok = std::get<HandOverAsk>(check_delegate_paths("  fix it ", {"a.php", "b.php"}, {"a.php", "a.php"}));
    EXPECT_EQ(ok.task, "fix it");
    EXPECT_EQ(ok.write, std::vector<std::string>{"a.php"});
    EXPECT_EQ(ok.read, std::vector<std::string>{"b.php"});
}

class HandOverWrites : public TempFolderTest {
protected:
    void put(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
    std::string text(const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(HandOverWrites, FilesAreReplacedWholeKeepingModeLineEndsAndMark) {
    put("run.sh", "#!/bin/sh\r\necho old\r\n");
    ::chmod((dir / "run.sh").c_str(), 0750);
    put("bom.php", "\xef\xbb\xbf<?php\n");
    auto snapshot = std::get<HandedFiles>(read_handed_files(dir, {}, {"run.sh", "bom.php", "new/dir/x.txt"}));
    EXPECT_FALSE(snapshot.write[2].second);
    auto written = write_hand_over_files(
        dir, {{"run.sh", "#!/bin/sh\necho new\n", 0}, {"bom.php", "<?php echo 1;\n", 2}, {"new/dir/x.txt", "x", 0}}, snapshot);
    ASSERT_EQ(written.index(), 0u) << std::get<1>(written).text;
    const auto& files = std::get<0>(written);
    EXPECT_EQ(text("run.sh"), "#!/bin/sh\r\necho new\r\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "run.sh").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(text("bom.php"), "\xef\xbb\xbf<?php echo 1;\n");
    EXPECT_TRUE(files[1].warning.has_value());
    EXPECT_EQ(text("new/dir/x.txt"), "x");
    EXPECT_TRUE(files[2].created);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".wyvel-")) << entry.path();
}

TEST_F(HandOverWrites, ALinkOrAFileChangedMeanwhileStopsTheWriteBeforeAnything) {
    put("a.txt", "a\n");
    auto snapshot = std::get<HandedFiles>(read_handed_files(dir, {}, {"a.txt", "b.txt"}));
    put("a.txt", "changed\n");
    auto changed = write_hand_over_files(dir, {{"b.txt", "b", 0}, {"a.txt", "new", 0}}, snapshot);
    ASSERT_EQ(changed.index(), 1u);
    EXPECT_EQ(std::get<1>(changed).text, "a.txt changed while the model worked, so Quenlo wrote nothing. Hand the work over again.");
    EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));

    std::filesystem::create_directories(dir / "outside");
    put("outside/secret", "s");
    std::filesystem::create_directories(dir / "ws");
    std::filesystem::create_symlink(dir / "outside", dir / "ws" / "up");
    std::filesystem::create_symlink(dir / "outside" / "secret", dir / "ws" / "s.txt");
    for (const char* path : {"up/secret", "s.txt"}) {
        auto read = read_handed_files(dir / "ws", {}, {path});
        ASSERT_EQ(read.index(), 1u) << path;
        EXPECT_NE(std::get<1>(read).text.find("goes through a link"), std::string::npos);
    }
    // A link planted after the snapshot is refused too, and the file it points to stays.
    auto planted = std::get<HandedFiles>(read_handed_files(dir / "ws", {}, {"late/x.txt"}));
    std::filesystem::create_symlink(dir / "outside", dir / "ws" / "late");
    auto late = write_hand_over_files(dir / "ws", {{"late/x.txt", "x", 0}}, planted);
    ASSERT_EQ(late.index(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "outside" / "x.txt"));
    EXPECT_EQ(text("outside/secret"), "s");
}

TEST(HandOverAnswer, OnlyTheWritePathsAreTaken) {
    const std::vector<std::string> write = {"a.php"};
    auto parsed = std::get<ParsedHandOver>(parse_delegate_answer(
        "```json\n{\"files\":[{\"path\":\"a.php\",\"content\":\"x\\u200by\"},{\"path\":\"a.php\",\"content\":\"z\"}],"
        "\"notes\":\" done \\r\"}\n```",
        write));
    ASSERT_EQ(parsed.files.size(), 1u);
    EXPECT_EQ(parsed.files[0].content, "xy");
    EXPECT_EQ(parsed.files[0].hidden_removed, 1u);
    EXPECT_EQ(parsed.notes, "done");
    EXPECT_EQ(std::get<std::string>(parse_delegate_answer(R"({"files":[{"path":"b.php","content":""}]})", write)),
              "The model wrote b.php, which isn't in write, so Quenlo wrote nothing. Try again, or add the file to write.");
    EXPECT_EQ(std::get<std::string>(parse_delegate_answer(R"({"files":[],"notes":""})", write)),
              "The model wrote nothing. Say more in the task, or try again.");
    EXPECT_NE(std::get<std::string>(parse_delegate_answer(R"({"files":[{"path":"a.php"}]})", write)).find("wasn't the JSON"),
              std::string::npos);
}

} // namespace
} // namespace wyvel::chat
