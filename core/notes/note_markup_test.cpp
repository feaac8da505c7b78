/*
 * Checks how note text is read into tags, links and picture references, how titles become keys,
 * and how a retitled note's links are rewritten. Most tests loop over a table of texts with the
 * expected answer and print the text of a row that fails. Rows share no state, so a new rule needs
 * just a new row. Text inside code counts for nothing in the parser and stays unchanged in the
 * rewriter.
 */
#include "core/notes/note_markup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace wyvel::notes {
namespace {

// Passes as the stem of a picture name because it is 64 lower-case hex digits; the same length of
// capital A is refused below.
const std::string hex64(64, 'a');

std::vector<std::string> tags_of(std::string_view text) { return parse_note_markup(text).tags; }

// A hash counts at the start of the text or after white space, so one after a letter, a slash, a
// bracket or another hash gives no tag. Names are lower-cased and listed once, and #foo.bar ends
// at the dot as foo.
TEST(NoteMarkup, TagsAreReadOnlyWhereAHashStartsAWord) {
    struct Case {
        std::string text;
        std::vector<std::string> tags;
    };
    const std::string tag64(64, 'x');
    // The literals are split after \x9C and \xBC because a hex escape takes in every hex digit
    // that follows, and the b and e of "ber" are hex digits.
    const Case cases[] = {
        {"#tag at the start", {"tag"}},
        {"a#tag x/#tag (#tag) ##tag # Heading #123", {}},
        {"#Tag-Name/ #a_ #\xC3\x9C" "ber #foo.bar #foo#bar", {"tag-name", "a_", "\xC3\xBC" "ber", "foo"}},
        {"#" + tag64 + " #" + tag64 + "y", {tag64}},
        {"`#code` and\n```\n#fenced\n```\n[[see #this]]", {}},
        // The first backtick is escaped and the last never closes.
        {"\\` #tag `", {"tag"}},
        // An inline span doesn't run over a blank line.
        {"`a\n\nb` #t", {"t"}},
        {"# Plans #later #Later", {"later"}},
        {"line\xC2\xA0#nbsp", {"nbsp"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tags_of(c.text), c.tags) << c.text;
}

TEST(NoteMarkup, FencesFollowTheirOpeningRun) {
    struct Case {
        std::string text;
        bool hidden;  // whether #t is inside code
    };
    const Case cases[] = {
        {"    ~~~\n#t\n    ~~~\n", false},        // four spaces: no fence
        {"``` a`b\n#t\n```\n", false},            // a backtick in the info text
        {"````\n```\n#t\n````\n", true},           // a shorter run doesn't close
        {"~~~\n#t", true},                         // unclosed hides to the end
        {"~~~ `x`\n#t\n~~~\nafter #u", true},      // tilde fences take anything after the run
    };
    for (const auto& c : cases) {
        auto tags = tags_of(c.text);
        EXPECT_EQ(std::find(tags.begin(), tags.end(), "t") == tags.end(), c.hidden) << c.text;
    }
    // The table looks only for t, so this reads the last row again to show that its fence closed
    // and the text after it still gives a tag.
    EXPECT_EQ(tags_of("~~~ `x`\n#t\n~~~\nafter #u"), std::vector<std::string>{"u"});
}

// Names compare without case or outer spaces and the first spelling is kept, so three forms of
// Plan give one link. A name of 200 characters is a link and one of 201 isn't.
TEST(NoteMarkup, Links) {
    struct Case {
        std::string text;
        std::vector<std::string> links;
    };
    const Case cases[] = {
        {"[[]] [[ ]] [[|label]] [[" + std::string(201, 'x') + "]]", {}},
        {"[[" + std::string(200, 'x') + "]]", {std::string(200, 'x')}},
        {"\\[[Not a link]] [[a\nb]]", {}},
        {"[[a[[b]]", {"b"}},
        {"[[a]b]]", {"a]b"}},
        {"[[Plan]] [[ plan ]] [[PLAN|x]]", {"Plan"}},
        {"`[[code]]` [[Real | label]]", {"Real"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_note_markup(c.text).links, c.links) << c.text;

    std::string many;
    // Every name differs, so duplicates can't lower the counts and both lists must stop at their
    // limits.
    for (int i = 0; i < 501; ++i) many += "[[n" + std::to_string(i) + "]] #t" + std::to_string(i) + " ";
    auto m = parse_note_markup(many);
    EXPECT_EQ(m.links.size(), max_note_links);
    EXPECT_EQ(m.tags.size(), max_note_tags);
}

TEST(NoteMarkup, PictureReferences) {
    const std::string name = hex64 + ".png";
    struct Case {
        std::string text;
        std::size_t found;
    };
    const Case cases[] = {
        {"![](wyvel-image:" + name + ")", 1},
        {"(wyvel-image:" + name + ") and again wyvel-image:" + name, 1},
        {"wyvel-image:" + std::string(64, 'A') + ".png", 0},
        {"wyvel-image:x.png wyvel-image:" + hex64 + ".jpeg", 0},
        {"-wyvel-image:" + name + " awyvel-image:" + name, 0},
        {"`wyvel-image:" + name + "`", 0},
        {"[[wyvel-image:" + name + "]]", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_note_markup(c.text).images.size(), c.found) << c.text;

    // The {:.63} pattern cuts the stem to 63 digits, one too few. The patterns are loop values,
    // which fmt accepts only through fmt::runtime.
    for (auto bad : {"{}.png.png", "{}.PNG", "a/{}.png", "{}.jpeg", "{}", "{:.63}.png"})
        EXPECT_FALSE(is_note_image_name(fmt::format(fmt::runtime(bad), hex64))) << bad;
    for (auto ext : {"png", "jpg", "gif", "webp"}) EXPECT_TRUE(is_note_image_name(fmt::format("{}.{}", hex64, ext)));
}

TEST(NoteMarkup, TitleKeys) {
    EXPECT_EQ(make_title_key("  Project   Plan "), "project plan");
    EXPECT_EQ(make_title_key("Plan\tB"), "plan b");
    EXPECT_EQ(make_title_key("\xC2\xA0 \n"), "");
    EXPECT_EQ(make_title_key("\xC3\x9C" "BER"), "\xC3\xBC" "ber");
}

TEST(NoteMarkup, RetitlingRewritesOnlyLinksOutsideCode) {
    EXPECT_EQ(rewrite_note_links("[[ Old  Plan |see]] and [[old plan]] but `[[old plan]]`", "old plan", "New Plan"),
              "[[New Plan|see]] and [[New Plan]] but `[[old plan]]`");
    // Besides titles a link can't hold, the last one differs from the old title only in case and
    // spaces, so there is nothing to rewrite.
    for (auto title : {"A|B", "A]", "A]]B", "A[B", " ", "Two\nLines", " OLD plan "})
        EXPECT_FALSE(rewrite_note_links("[[old plan]]", "old plan", title)) << title;
    EXPECT_FALSE(rewrite_note_links("[[other]]", "old plan", "New"));
}

} // namespace
} // namespace wyvel::notes
