/*
 * Pins how search text splits into tags and quoted full-text terms, how LIKE patterns are escaped,
 * and how Markdown becomes plain text and snippets. The table cases print their input on failure,
 * which tells a broken row from its neighbours.
 */
#include "core/notes/note_query.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wyvel::notes {
namespace {

TEST(NoteQuery, WordsBecomeQuotedPrefixTermsAndTagsFilters) {
    struct Case {
        std::string text;
        std::vector<std::string> tags;
        std::optional<std::string> full_text;
    };
    // Tags come out lower-cased and once each: "#work #WORK" gives one tag, and with no word left
    // full_text is unset rather than an empty string.
    const Case cases[] = {
        {"#Backend login", {"backend"}, R"("login"*)"},
        {"#work #WORK", {"work"}, std::nullopt},
        {"## -- ", {}, std::nullopt},
        // Operators and quotes a user types are text, never query syntax.
        {R"(a"b OR NEAR(x) body:* -y)", {}, R"q("a""b"* "OR"* "NEAR(x)"* "body:*"* "-y"*)q"},
        {"#tag-/ more #a/b.c", {"tag", "a/b"}, R"("more"*)"},
    };
    for (const auto& c : cases) {
        auto q = parse_note_query(c.text);
        EXPECT_EQ(q.tags, c.tags) << c.text;
        EXPECT_EQ(q.full_text, c.full_text) << c.text;
    }
}

TEST(NoteQuery, SubstringPatternsEscapeLikeSigns) {
    // #tag gives no pattern because it filters by tag, while #1x isn't a tag and so is searched as
    // text.
    EXPECT_EQ(like_patterns(R"( 50%_off\x #tag ... #1x )"),
              (std::vector<std::string>{R"(%50\%\_off\\x%)", "%...%", "%#1x%"}));
    EXPECT_TRUE(is_text_word(""));
    EXPECT_FALSE(is_text_word("#"));
    EXPECT_FALSE(is_text_word("#tag"));
}

TEST(NoteQuery, PlainTextAndSnippets) {
    EXPECT_EQ(note_plain_text("**Bold** two  words [link](http://x) ![alt](p.png) `code`"),
              "Bold two words link code");
    // An empty label falls back to the target, and an unclosed [[ stays as written.
    EXPECT_EQ(note_plain_text("[[target|label]] [[target]] [[t|]] [[open"), "label target [[open");

    struct Case {
        std::string body;
        std::string snippet;
    };
    // A space follows the 158 letters, so the cut snippet ends at the last letter, with no space
    // before the ellipsis.
    const std::string long_line = fmt::format("{}  tail of the line that goes on and on", std::string(158, 'a'));
    const Case cases[] = {
        {"# Plan\n- [ ] first", "Plan"},
        {"\n\n- [x] done it\n", "done it"},
        {"```\ncode line\n```", "code line"},
        {"  \n\t\n", ""},
        {std::string(160, 'b'), std::string(160, 'b')},
        {long_line, fmt::format("{}\u2026", std::string(158, 'a'))},
    };
    for (const auto& c : cases) EXPECT_EQ(body_snippet(c.body), c.snippet) << c.body;
}

} // namespace
} // namespace wyvel::notes
