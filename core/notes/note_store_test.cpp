#include "core/notes/note_store.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/open_store.hpp"

#include <gtest/gtest.h>

namespace wyvel::notes {
namespace {

class NoteStoreTest : public wyvel::testing::TempFolderTest {
protected:
    void SetUp() override {
        store::StoreOpenOptions options;
        options.before_start.push_back([this](Connection& c) { tidy_note_images(c, pictures()); });
        auto opened = store::open_store(dir, options);
        ASSERT_TRUE(opened.has_value()) << opened.error().text();
        handle = opened->handle;
    }
    void TearDown() override { store::close_store(handle); }

    std::filesystem::path pictures() const { return dir / "db" / "note-images"; }

    template <class F>
    auto on_db(F f) {
        using R = std::invoke_result_t<F&, Connection&>;
        auto job = [f = std::move(f)](Connection& c) mutable -> store::StoreResult<R> { return f(c); };
        auto r = store::store_call_blocking(handle, std::move(job));
        EXPECT_TRUE(r.has_value());
        return std::move(*r);
    }

    void add(const std::string& id, const std::string& title, const std::string& body, std::uint64_t now = 1000,
             std::optional<std::string> site = std::nullopt) {
        auto s = on_db([&](Connection& c) { return insert_note(c, {id, title, body, "you", site, now}); });
        ASSERT_TRUE(s.has_value()) << s.error().text();
    }
    NoteDetail detail(const std::string& id) {
        auto n = on_db([&](Connection& c) { return read_note_detail(c, id); });
        EXPECT_TRUE(n && *n);
        return n && *n ? **n : NoteDetail{};
    }
    Note load(const std::string& id) { return detail(id).note; }
    NoteChanged change(const std::string& id, NoteChange ch) {
        auto r = on_db([&](Connection& c) { return update_note(c, id, ch); });
        EXPECT_TRUE(r.has_value());
        return r ? *r : NoteChanged{};
    }
    std::vector<std::string> search(NoteQuery q) {
        auto r = on_db([&](Connection& c) { return search_notes(c, q); });
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        std::vector<std::string> ids;
        if (r)
            for (const auto& item : *r) ids.push_back(item.id);
        return ids;
    }

    store::StoreHandle handle;
};

TEST_F(NoteStoreTest, LinksResolveByTitleKeyAndFollowARetitle) {
    add("a", "Plan", "See [[Budget]] and [[nowhere]] and [[plan]]", 1000);
    add("b", "Budget", "Numbers, back to [[PLAN|the plan]]", 2000);
    add("c", "budget", "An older note with the same key", 1500);

    auto a = detail("a");
    ASSERT_EQ(a.links.size(), 3u);
    EXPECT_EQ(a.links[0].id, "b");  // the later of two notes with the key
    EXPECT_FALSE(a.links[1].id);
    EXPECT_EQ(a.links[2].id, "a");  // its own title
    EXPECT_EQ(a.backlinks.size(), 1u);
    EXPECT_EQ(a.backlinks[0].id, "b");

    // Another note still has the old key: links keep meaning it.
    EXPECT_EQ(change("b", {.title = "Costs", .now = 3000}).links_updated, 0u);
    EXPECT_EQ(load("a").body, "See [[Budget]] and [[nowhere]] and [[plan]]");

    auto renamed = change("a", {.title = "Plan Two", .now = 4000});
    EXPECT_EQ(renamed.links_updated, 1u);
    auto b = load("b");
    EXPECT_EQ(b.body, "Numbers, back to [[Plan Two|the plan]]");
    EXPECT_EQ(b.updated_ms, 3000u);  // a rewrite isn't the note's own change
    EXPECT_EQ(detail("a").backlinks.size(), 1u);
}

TEST_F(NoteStoreTest, ChangesAppendPinAndRollBack) {
    add("n", "Note", "Text  \n");
    change("n", {.append = "more", .changed_by = "Agent X", .now = 2000});
    auto n = load("n");
    EXPECT_EQ(n.body, "Text\n\nmore");
    EXPECT_EQ(n.changed_by, "Agent X");
    EXPECT_EQ(n.updated_ms, 2000u);

    change("n", {.pinned = true, .now = 3000});
    n = load("n");
    EXPECT_TRUE(n.pinned);
    EXPECT_EQ(n.updated_ms, 2000u);
    EXPECT_EQ(n.changed_by, "Agent X");

    // Too long after the append: nothing of the change stays, the title included.
    const std::string big(max_note_body_bytes - 5, 'x');
    EXPECT_EQ(change("n", {.title = "Other", .body = big, .append = "more", .now = 4000}).outcome,
              NoteChangeOutcome::too_long);
    EXPECT_EQ(load("n").title, "Note");
    EXPECT_EQ(change("missing", {.now = 1}).outcome, NoteChangeOutcome::not_found);

    change("n", {.body = "", .append = "  ", .now = 5000});
    EXPECT_EQ(load("n").body, "");
    change("n", {.append = "alone", .now = 6000});
    EXPECT_EQ(load("n").body, "alone");
}

TEST_F(NoteStoreTest, SearchTakesTypedOperatorsAsText) {
    add("rock", "Music", "rock AND roll #genre", 1000);
    add("say", "Quotes", "she said \"hi\" there", 2000);
    add("long", "Words", "hello world 50%_off", 3000, "shop");
    change("rock", {.pinned = true, .now = 1000});

    EXPECT_EQ(search({.text = "AND roll"}), std::vector<std::string>{"rock"});
    EXPECT_EQ(search({.text = "\"hi\""}), std::vector<std::string>{"say"});
    // Each is answered as a search; the helper fails the test on a store error.
    for (auto typed : {"roll\" OR \"x", "NEAR(rock", "body:*", "\"unclosed", "-rock", "*"}) search({.text = typed});
    EXPECT_TRUE(search({.text = "roll\" OR she"}).empty());

    // Fallback to substrings, in the updated order.
    EXPECT_EQ(search({.text = "ell"}), std::vector<std::string>{"long"});
    EXPECT_EQ(search({.text = "0%_o"}), std::vector<std::string>{"long"});
    EXPECT_TRUE(search({.text = "0%x"}).empty());

    // Tags, sites and orders.
    EXPECT_EQ(search({.text = "#Genre"}), std::vector<std::string>{"rock"});
    EXPECT_EQ(search({.tag = " ##GENRE"}), std::vector<std::string>{"rock"});
    EXPECT_EQ(search({.site = "shop"}), std::vector<std::string>{"long"});
    EXPECT_EQ(search({}), (std::vector<std::string>{"rock", "long", "say"}));
    EXPECT_EQ(search({.sort = NoteSort::title}), (std::vector<std::string>{"rock", "say", "long"}));
    EXPECT_EQ(search({.text = "..."}), (std::vector<std::string>{"rock", "long", "say"}));

    auto tags = on_db([](Connection& c) { return count_note_tags(c, std::nullopt); });
    ASSERT_TRUE(tags && tags->size() == 1);
    EXPECT_EQ((*tags)[0].tag, "genre");
}

TEST_F(NoteStoreTest, PicturesLiveWhileANoteNamesThem) {
    const std::string used = std::string(64, 'a') + ".png";
    const std::string unused = std::string(64, 'b') + ".png";
    std::filesystem::create_directories(pictures());
    for (const auto& name : {used, unused}) {
        wyvel::testing::write_file(pictures() / name, "bytes");
        ASSERT_TRUE(on_db([&](Connection& c) { return insert_note_image(c, {name, "image/png", 5}, 1000); }));
    }
    add("n", "Pictures", "![](wyvel-image:" + used + ") `wyvel-image:" + unused + "`");
    EXPECT_EQ(detail("n").images.size(), 1u);

    const std::int64_t keep = note_image_keep_ms;
    auto sweep = [&](std::int64_t now) {
        auto r = on_db([&](Connection& c) { return sweep_note_images(c, pictures(), now, keep); });
        return r ? *r : 99;
    };
    EXPECT_EQ(sweep(1000 + keep - 1), 0u);
    EXPECT_EQ(sweep(1000 + keep), 1u);
    EXPECT_FALSE(std::filesystem::exists(pictures() / unused));
    EXPECT_TRUE(std::filesystem::exists(pictures() / used));

    // Deleting the only note that names it: unused from the next sweep, gone a keep later.
    EXPECT_TRUE(*on_db([](Connection& c) { return delete_note_row(c, "n"); }));
    EXPECT_EQ(sweep(5000000), 0u);
    EXPECT_EQ(sweep(5000000 + keep), 1u);
}

TEST_F(NoteStoreTest, TidyAtOpeningSetsStrayFilesAsideAndForgetsMissingOnes) {
    const std::string kept = std::string(64, 'c') + ".gif";
    const std::string gone = std::string(64, 'd') + ".gif";
    for (const auto& name : {kept, gone})
        ASSERT_TRUE(on_db([&](Connection& c) { return insert_note_image(c, {name, "image/gif", 3}, 1); }));
    std::filesystem::create_directories(pictures());
    wyvel::testing::write_file(pictures() / kept, "gif");
    wyvel::testing::write_file(pictures() / "stray.png", "x");
    store::close_store(handle);
    SetUp();

    EXPECT_TRUE(on_db([&](Connection& c) { return find_note_image(c, kept); })->has_value());
    EXPECT_FALSE(on_db([&](Connection& c) { return find_note_image(c, gone); })->has_value());
    EXPECT_FALSE(std::filesystem::exists(pictures() / "stray.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "db" / "note-images.orphaned" / "stray.png"));
}

} // namespace
} // namespace wyvel::notes
