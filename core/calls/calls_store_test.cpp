/*
 * Tests the calls store through its free functions: ids, names and request limits on plain values,
 * then folders, calls, environments and examples in a CallsStore. The tests that hand std::nullopt
 * to load_calls run without a database. The last one opens a real database in the fixture's
 * temporary folder, writes through it, then loads a second store from the same folder to see what
 * lasted. Ids and sort values depend on the order of the saves, so adding or moving a save changes
 * the numbers expected after it.
 */
#include "core/calls/calls_store.hpp"

#include "core/base/testing/temp_folder.hpp"
#include "core/store/connection_settings.hpp"
#include "core/store/schema.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wyvel::calls {
namespace {

using wyvel::testing::TempFolderTest;

CallRequest get(std::string url = "/") {
    CallRequest r;
    r.method = "GET";
    r.url = std::move(url);
    return r;
}

std::string text_of(const CallsError& e) { return calls_error_text(e); }

class CallsStoreTest : public TempFolderTest {
protected:
    store::StoreHandle open() {
        auto conn = store::apply_pragmas(dir / "wyvel.db");
        EXPECT_TRUE(conn);
        EXPECT_TRUE(store::migrate(*conn, {}));
        return store::start_store_thread(std::move(*conn), dir, "wyvel db");
    }
    // Runs the query on the store thread and waits for the answer. A failed query gives -1, which
    // can't be mistaken for a real count of 0, a result one of the checks expects.
    std::int64_t count(const store::StoreHandle& handle, const std::string& sql) {
        return store::store_call_blocking(handle, [sql](store::Connection& c) {
                   return store::from_sql(c.query_value<std::int64_t>(sql));
               })
            .value_or(-1);
    }
};

TEST(CallIds, NumbersAfterTheFirstDash) {
    // One plus sign before the digits is accepted. Text that isn't a number gives 0, and so does
    // the twenty-digit case, which is larger than a 64-bit unsigned integer can hold.
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"c-3", 3}, {"f-10", 10}, {"e-+2", 2}, {"x", 0}, {"c-x7", 0}, {"c-", 0}, {"c-+", 0}, {"c-99999999999999999999", 0},
    };
    for (const auto& [id, n] : cases) EXPECT_EQ(id_number(id), n) << id;
}

TEST(CallNames, TrimmedCutAndRefusedWhenBlank) {
    EXPECT_EQ(text_of(call_name("   ", "environment").error()), "A environment needs a name");
    EXPECT_EQ(*call_name(" Home ", "call"), "Home");
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "é";
    // Each "é" takes two bytes in UTF-8, so the input is 200 bytes for 100 characters. The
    // expected 160 bytes are 80 whole characters, which shows that the limit counts characters and
    // not bytes.
    EXPECT_EQ(*call_name(long_name, "call"), long_name.substr(0, 160));
}

TEST(CallRequests, MethodOfOneWordAndSizeLimit) {
    for (std::string method : {"GET", "get", "PROPFIND"}) {
        auto r = get();
        r.method = method;
        EXPECT_TRUE(check_call_request(r)) << method;
    }
    // White space is refused in front, behind and in the middle, and so is the no-break space
    // U+00A0, which a check for ASCII spaces alone would let through.
    for (std::string method : {"", " ", " GET", "GET ", "G ET", "GET\u00a0"}) {
        auto r = get();
        r.method = method;
        auto checked = check_call_request(r);
        ASSERT_FALSE(checked) << method;
        EXPECT_EQ(text_of(checked.error()), "A call needs a method, like GET or POST");
    }
    // Exactly 1 MiB of JSON passes, one byte more doesn't.
    auto r = get();
    // The bare request takes 26 bytes and the empty docs member adds 10, so 1,048,540 letters fill
    // the rest. An "x" needs no escaping in JSON, so each one adds exactly one byte.
    const auto empty = compact_request(r).size() + std::string(R"(,"docs":"")").size();
    r.docs = std::string(1'048'576 - empty, 'x');
    EXPECT_EQ(compact_request(r).size(), 1'048'576u);
    EXPECT_TRUE(check_call_request(r));
    r.docs += "x";
    EXPECT_EQ(text_of(check_call_request(r).error()),
              "Keep a call under 1024 KB. Send a big body from a file instead (Body › File).");
}

TEST(CallRequests, WrittenWithoutDefaults) {
    auto r = get();
    EXPECT_EQ(compact_request(r), R"({"method":"GET","url":"/"})");
    // An enabled header is written without its flag and only the disabled one carries "enabled".
    // The empty last member of the auth is left out in the same way.
    r.headers = {{"A", "1", true}, {"B", "", false}};
    r.auth = api::calls::SanctumAuth{"e", "p", std::nullopt};
    EXPECT_EQ(compact_request(r),
              R"({"method":"GET","url":"/","headers":[{"name":"A","value":"1"},{"name":"B","value":"","enabled":false}],)"
              R"("auth":{"kind":"sanctum","email":"e","password":"p"}})");
}

TEST_F(CallsStoreTest, LimitsSortsAndIdsFromOneCounter) {
    CallsStore calls;
    load_calls(calls, std::nullopt);
    auto folder = save_call_folder(calls, "shop", "API", std::nullopt);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->id, "f-1");
    auto a = save_call(calls, "shop", folder->id, "a", get());
    auto b = save_call(calls, "shop", folder->id, "b", get());
    auto top = save_call(calls, "shop", std::nullopt, "top", get());
    ASSERT_TRUE(a && b && top);
    // The folder took number 1, so the first call gets 2: calls and folders share the counter and
    // differ only in their prefix.
    EXPECT_EQ(a->id, "c-2");
    // Sort values count from 0 within one parent, so "top", which has no folder, starts at 0
    // again.
    EXPECT_EQ(a->sort, 0);
    EXPECT_EQ(b->sort, 1);
    EXPECT_EQ(top->sort, 0);
    // Another site's folder is no folder for this one.
    auto foreign = save_call(calls, "other", folder->id, "x", get());
    EXPECT_EQ(text_of(foreign.error()), "There's no folder f-1. It may have been deleted.");

    auto view = collect_site_calls(calls, "shop");
    ASSERT_EQ(view.calls.size(), 3u);
    EXPECT_EQ(view.calls[0].name, "top");
    EXPECT_EQ(view.calls[1].name, "a");

    // These 19 and the next one make 20, so the following save is the first to be refused. The
    // same save for "other" passes because the limit is per site.
    for (int i = 0; i < 19; ++i) ASSERT_TRUE(save_call_environment(calls, "shop", "env", {}));
    auto env = save_call_environment(calls, "shop", "env", {});
    ASSERT_TRUE(env);
    EXPECT_EQ(text_of(save_call_environment(calls, "shop", "env", {}).error()),
              "shop.test has 20 environments, the most a site keeps.");
    EXPECT_TRUE(save_call_environment(calls, "other", "env", {}));

    // A folder can't go under its own child; removing one takes its sub-folders and their calls.
    auto child = save_call_folder(calls, "shop", "child", folder->id);
    ASSERT_TRUE(child);
    api::calls::FolderChange loop;
    loop.parent = std::optional<std::string>(child->id);
    EXPECT_EQ(text_of(update_call_folder(calls, folder->id, loop).error()), "A folder can't go inside itself");
    ASSERT_TRUE(save_call(calls, "shop", child->id, "deep", get()));
    auto removed = remove_call_folder(calls, folder->id);
    ASSERT_TRUE(removed);
    // The three are "a", "b" and "deep"; the two removed folders aren't counted. Only "top" is
    // left for the site.
    EXPECT_EQ(removed->size(), 3u);
    EXPECT_EQ(collect_site_calls(calls, "shop").calls.size(), 1u);
}

// A sibling moved to the very end keeps new calls and folders after it, not wrapped round to the front.
TEST_F(CallsStoreTest, TheNextSortAfterTheLargestStaysAtTheEnd) {
    CallsStore calls;
    load_calls(calls, std::nullopt);
    constexpr auto last = std::numeric_limits<std::int64_t>::max();
    auto end = save_call(calls, "shop", std::nullopt, "end", get());
    auto end_folder = save_call_folder(calls, "shop", "End", std::nullopt);
    ASSERT_TRUE(end && end_folder);
    api::calls::CallChange to_end;
    // One more than this value would overflow, so the next sort has to stop at the maximum. The
    // new item then ties with the old one, and the listing must still put it last.
    to_end.sort = last;
    ASSERT_TRUE(update_call(calls, end->id, to_end));
    api::calls::FolderChange folder_to_end;
    folder_to_end.sort = last;
    ASSERT_TRUE(update_call_folder(calls, end_folder->id, folder_to_end));

    auto after = save_call(calls, "shop", std::nullopt, "after", get());
    auto after_folder = save_call_folder(calls, "shop", "After", std::nullopt);
    ASSERT_TRUE(after && after_folder);
    EXPECT_EQ(after->sort, last);
    EXPECT_EQ(after_folder->sort, last);
    auto view = collect_site_calls(calls, "shop");
    ASSERT_EQ(view.calls.size(), 2u);
    EXPECT_EQ(view.calls.back().name, "after");
    ASSERT_EQ(view.folders.size(), 2u);
    EXPECT_EQ(view.folders.back().name, "After");
}

// The inner scope ends the first store and its handle before the same database is opened again, so
// the second half sees only what was written to disk.
TEST_F(CallsStoreTest, WritesBehindAndTheNextStartContinuesTheIds) {
    {
        auto handle = open();
        CallsStore calls;
        load_calls(calls, handle);
        ASSERT_TRUE(save_call(calls, "shop", std::nullopt, "one", get()));
        auto two = save_call(calls, "shop", std::nullopt, "two", get());
        ASSERT_TRUE(two);
        api::calls::CallChange change;
        change.name = "renamed";
        ASSERT_TRUE(update_call(calls, two->id, change));
        ASSERT_TRUE(save_call_environment(calls, "shop", "Local", {{"token", "kept out", true}}));
        EXPECT_EQ(count(handle, "SELECT count(*) FROM calls WHERE name = 'renamed'"), 1);
        // The true marks the variable as secret, and its value must not turn up in the table.
        EXPECT_EQ(count(handle, "SELECT count(*) FROM call_environments WHERE vars LIKE '%kept out%'"), 0);
        ASSERT_TRUE(add_call_example(calls, two->id, {0, 200, {}, "a", 1}));
        ASSERT_TRUE(add_call_example(calls, two->id, {0, 200, {}, "b", 2}));
        EXPECT_EQ(count(handle, "SELECT max(n) FROM call_examples"), 2);
    }
    auto handle = open();
    CallsStore calls;
    load_calls(calls, handle);
    EXPECT_EQ(collect_site_calls(calls, "shop").calls.size(), 2u);
    auto three = save_call(calls, "shop", std::nullopt, "three", get());
    ASSERT_TRUE(three);
    // Two calls and one environment used numbers 1 to 3, so the reloaded counter goes on at 4.
    EXPECT_EQ(three->id, "c-4");
    // The examples' numbers go on from the table's, not from 1 again.
    ASSERT_TRUE(add_call_example(calls, "c-2", {0, 201, {}, "c", 3}));
    auto examples = load_call_examples(calls, "c-2");
    ASSERT_TRUE(examples);
    ASSERT_EQ(examples->size(), 3u);
    // The newest example comes first, and its number is 3 although it was passed in as 0.
    EXPECT_EQ(examples->front().n, 3u);
    EXPECT_EQ(examples->front().body, "c");
}

} // namespace
} // namespace wyvel::calls
