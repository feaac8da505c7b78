/*
 * Checks the delivery log in its two forms, one kept in memory and one in a database with large
 * bodies in files beside it. Some tests call the row-level functions straight on the fixture's
 * connection, so they can inspect rows and files between steps. Others hand a fresh connection to
 * a store thread and go through the coroutine calls, as the memory tests do. Two scenarios are
 * plain functions taking a log, so that both forms must pass the same expectations. Tests that use
 * the store thread drop the fixture's connection first and close the store before they look at the
 * rows directly.
 */
#include "core/webhooks/delivery_log.hpp"

#include "core/base/testing/coroutines.hpp"
#include "core/base/testing/temp_folder.hpp"
#include "core/base/time.hpp"
#include "core/store/testing/raw_connection.hpp"

#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace wyvel::webhooks {
namespace {

namespace fs = std::filesystem;
using testing::run;

// Gives a task without a result a `true` to return, since `run` is used here with tasks that yield
// a value. The task is a parameter of the inner coroutine, so the coroutine's own frame holds it
// while it runs.
void finish(asio::awaitable<void> task) {
    auto wrapped = [](asio::awaitable<void> t) -> asio::awaitable<bool> {
        co_await std::move(t);
        co_return true;
    };
    run(wrapped(std::move(task)));
}

// Builds a delivery with fixed request details, so that a test names only what it is about. The
// default time of 1000 ms matters only where pruning by age is tested, and that test passes its
// own.
KeptDelivery delivery(std::uint64_t id, std::string webhook, std::string body = "{}",
                      DeliveryOutcome outcome = DeliveryOutcome::forwarded, std::uint64_t received = 1000) {
    KeptDelivery kept;
    kept.record.id = id;
    kept.record.webhook = std::move(webhook);
    kept.record.received_at_ms = received;
    kept.record.method = "POST";
    kept.record.uri = "/";
    kept.record.client_ip = "127.0.0.1";
    // The repeated X-A makes the round trip prove that duplicate headers and their order survive
    // storage.
    kept.record.headers = {{"Content-Type", "application/json"}, {"X-A", "1"}, {"X-A", "2"}};
    // This has to read the body before it is moved into `raw` below, or the captured copy would be
    // of a moved-from string.
    kept.record.body = capture_body(body);
    kept.record.outcome = outcome;
    kept.record.signature.scheme = "No signature check";
    kept.raw = std::make_shared<const std::string>(std::move(body));
    return kept;
}

// Gives each test its own migrated database in its own temporary folder. `conn` is optional so a
// test can close it and open it again, and it is declared after `folder` so that it is destroyed
// before the folder object.
class StoredDeliveries : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder / "db");
        conn.emplace(store::testing::migrated_open(folder / "db" / "wyvel.db"));
    }

    // `where` is pasted into the statement as SQL text. The default of 1 is true for every row,
    // which counts the whole table.
    std::int64_t rows(const std::string& where = "1") {
        return store::testing::value_of<std::int64_t>(*conn, "SELECT COUNT(*) FROM deliveries WHERE " + where);
    }

    // A failed assertion here returns from this helper only: the test is marked as failed but
    // carries on with its next line.
    void insert(const KeptDelivery& kept) { ASSERT_TRUE(insert_delivery(*conn, kept, blobs())); }
    fs::path blobs() const { return folder / "db" / "blobs"; }

    testing::TempFolder folder;
    std::optional<store::Connection> conn;
};

// Pins the border at 64 KiB: 65,536 bytes still sit in the row, while 65,537 leave `body` null and
// put a file name in `body_blob`. `body_len` holds the size either way.
TEST_F(StoredDeliveries, BodiesOverSixtyFourKibGoToFiles) {
    insert(delivery(1, "wh-a", std::string(65'536, 'a')));
    insert(delivery(2, "wh-a", std::string(65'537, 'b')));
    insert(delivery(3, "wh-a", ""));
    EXPECT_EQ(rows("body_blob IS NULL AND length(body) = 65536"), 1);
    EXPECT_EQ(rows("body IS NULL AND body_len = 65537"), 1);
    // An empty body has to be stored as an empty blob and not as null, because null in `body` is
    // what a body kept in a file looks like.
    EXPECT_EQ(rows("id = 3 AND typeof(body) = 'blob' AND body_len = 0"), 1);
    auto big = select_delivery(*conn, 2, blobs());
    // Two layers are checked: the outer one says the read worked, the inner one that the row
    // exists.
    ASSERT_TRUE(big && *big);
    EXPECT_EQ(*(*big)->raw, std::string(65'537, 'b'));
    const auto name = store::testing::value_of<std::string>(*conn, "SELECT body_blob FROM deliveries WHERE id = 2");
    EXPECT_TRUE(fs::exists(blobs() / name));
    auto empty = select_delivery(*conn, 3, blobs());
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ((*empty)->record.body, (CapturedBody{0, std::nullopt, false}));
    EXPECT_EQ((*empty)->record.headers, delivery(3, "wh-a").record.headers);

    // A body file removed by hand reads as an empty body that keeps its size.
    fs::remove(blobs() / name);
    // The row still says 65,537 bytes, so the lost content shows as `truncated` with the old size,
    // while `raw` is empty.
    auto missing = select_delivery(*conn, 2, blobs());
    ASSERT_TRUE(missing && *missing);
    EXPECT_EQ((*missing)->raw->size(), 0u);
    EXPECT_EQ((*missing)->record.body.size, 65'537u);
    EXPECT_TRUE((*missing)->record.body.truncated);
    EXPECT_FALSE(read_blob(blobs(), std::string(63, 'a')));
}

// Held deliveries stay outside the limit of 500. Ids 1 to 10 are held and 11 to 510 fill the
// limit, so 510 rows stand. Id 511 then pushes out 11, the oldest one that isn't held, and the
// total stays at 510.
TEST_F(StoredDeliveries, EachWebhookKeepsItsNewestFiveHundredAndEveryHeldOne) {
    for (std::uint64_t id = 1; id <= 10; ++id) insert(delivery(id, "wh-a", "{}", DeliveryOutcome::held));
    for (std::uint64_t id = 11; id <= 510; ++id) insert(delivery(id, "wh-a"));
    EXPECT_EQ(rows("webhook = 'wh-a'"), 510);
    insert(delivery(511, "wh-a"));
    EXPECT_EQ(rows("webhook = 'wh-a'"), 510);
    EXPECT_EQ(rows("id = 11"), 0);
    EXPECT_EQ(rows("outcome = 'held'"), 10);
    auto held = held_delivery_ids_job(*conn, "wh-a");
    ASSERT_TRUE(held);
    // The ids come oldest first.
    EXPECT_EQ(held->front(), 1u);
    EXPECT_EQ(held->size(), 10u);
    auto counts = select_delivery_counts(*conn);
    ASSERT_TRUE(counts);
    // The pair is the webhook's total followed by how many of those are held.
    EXPECT_EQ((*counts)["wh-a"], (std::pair<std::uint64_t, std::uint64_t>{510, 10}));
}

TEST_F(StoredDeliveries, PruningKeepsHeldOnesOfDefinedWebhooks) {
    // The remainder of the id spreads 1,200 deliveries over three webhooks, 400 each. That stays
    // below 500, so inserting trims nothing and the pruning count below is exact.
    for (std::uint64_t id = 1; id <= 1200; ++id)
        insert(delivery(id, id % 3 == 0 ? "wh-a" : id % 3 == 1 ? "wh-b" : "wh-c", "{}", DeliveryOutcome::forwarded, 10));
    insert(delivery(2000, "wh-a", "{}", DeliveryOutcome::held, 10));
    insert(delivery(2001, "wh-gone", "{}", DeliveryOutcome::held, 10));
    // Nothing is older than a cutoff before every delivery.
    auto none = prune_deliveries(*conn, blobs(), 5, {"wh-a", "wh-b", "wh-c", "wh-gone"});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0);
    // All rows were received at 10, before the cutoff of 20. The 1,200 forwarded ones go, and so
    // does the held one of wh-gone, which this list leaves out: 1,201 in all. Only 2000 stays,
    // held for a webhook that is still listed.
    auto pruned = prune_deliveries(*conn, blobs(), 20, {"wh-a", "wh-b", "wh-c"});
    ASSERT_TRUE(pruned) << pruned.error().text();
    EXPECT_EQ(*pruned, 1201);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(rows("id = 2000"), 1);
}

// At 100 KiB the body goes to a file, and equal bodies share one file. Clearing wh-a must leave
// it, since the row of wh-b still names it; clearing with no webhook given empties the table and
// takes the file too.
TEST_F(StoredDeliveries, ClearingKeepsFilesAnotherDeliveryNames) {
    const std::string shared(100 * 1024, 's');
    insert(delivery(1, "wh-a", shared));
    insert(delivery(2, "wh-b", shared));
    const auto name = store::testing::value_of<std::string>(*conn, "SELECT body_blob FROM deliveries WHERE id = 1");
    ASSERT_TRUE(clear_deliveries_job(*conn, blobs(), std::string("wh-a")));
    EXPECT_EQ(rows(), 1);
    EXPECT_TRUE(fs::exists(blobs() / name));
    ASSERT_TRUE(clear_deliveries_job(*conn, blobs(), std::nullopt));
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(fs::exists(blobs() / name));

    // The sweep at opening removes every file no row names, whatever its name.
    testing::write_file(blobs() / std::string(64, 'a'), "x");
    testing::write_file(blobs() / "notes.txt", "x");
    sweep_delivery_blobs(*conn, blobs());
    EXPECT_TRUE(fs::is_empty(blobs()));
}

// The listing of body files takes a condition of exactly one parameter: none or two are refused,
// not run with a parameter left unbound.
TEST_F(StoredDeliveries, BodyFilesAreListedByAConditionOfOneParameter) {
    const std::string shared(100 * 1024, 's');
    insert(delivery(1, "wh-a", shared));
    insert(delivery(2, "wh-b", shared));
    insert(delivery(3, "wh-b"));
    // With no value bound, `?1 IS NULL` holds for every row. The third delivery still isn't
    // listed, because its two-byte body sits in the row and has no file.
    auto both = select_delivery_blobs(*conn, "webhook = ?1 OR ?1 IS NULL", std::nullopt);
    ASSERT_TRUE(both) << both.error().text();
    EXPECT_EQ(both->size(), 2u) << "a name two rows share comes twice";
    EXPECT_EQ(select_delivery_blobs(*conn, "webhook = ?1 OR ?1 IS NULL", std::string("wh-b"))->size(), 1u);
    for (const char* condition : {"1 = 1", "webhook = ?1 AND id > ?2"}) {
        auto refused = select_delivery_blobs(*conn, condition, std::string("wh-a"));
        ASSERT_FALSE(refused) << condition;
        EXPECT_NE(refused.error().text().find("parameters"), std::string::npos) << refused.error().text();
    }
}

// The outcome is changed with plain SQL to a text that stands for no `DeliveryOutcome`. Reading
// must then fail with an error and not fall back to some outcome.
TEST_F(StoredDeliveries, RowsWithUnknownTextsDontRead) {
    insert(delivery(1, "wh-a"));
    store::testing::exec(*conn, "UPDATE deliveries SET outcome = 'lost' WHERE id = 1");
    auto one = select_delivery(*conn, 1, blobs());
    ASSERT_FALSE(one);
    EXPECT_TRUE(one.error().text().starts_with("a saved record couldn't be read: ")) << one.error().text();
    // One unreadable row fails the whole listing; it isn't skipped.
    EXPECT_FALSE(select_delivery_summaries(*conn, std::nullopt, std::nullopt, 10));
    // An id that was never stored is no error: the read succeeds and holds nothing, unlike the row
    // above.
    auto absent = select_delivery(*conn, 99, blobs());
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
}

// Follows one delivery through the store thread: id, write, read, change, listing and news. Row 5
// is already stored, and the first id is also expected to be no lower than the clock in
// milliseconds.
TEST_F(StoredDeliveries, TheLogGivesIdsAfterEveryStoredOneAndReadsItsOwnWrites) {
    insert(delivery(5, "wh-a"));
    conn.reset();
    auto connection = store::testing::migrated_open(folder / "db" / "wyvel.db");
    auto handle = store::start_store_thread(std::move(connection), folder / "db", "wyvel db");
    const auto before = static_cast<std::uint64_t>(now_ms());
    auto log = open_deliveries_store(handle);
    EXPECT_GE(log->next_id.load(), before);
    // Subscribed before anything is recorded, so the news of the first delivery is there to
    // receive at the end.
    auto receiver = log->news.subscribe();
    auto kept = delivery(take_delivery_id(*log), "wh-a", "hello");
    kept.record.source = DeliverySource::provider;
    kept.record.event_id = "evt_1";
    const auto id = kept.record.id;
    EXPECT_EQ(run(record_delivery(log, kept)), Recorded::kept);
    auto read = run(load_delivery(log, id));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->raw, "hello");
    // The callback edits the delivery in place and returns whether to keep the change. With `true`
    // the new outcome is read back below; with `false` the call reports that nothing was updated.
    auto changed = run(update_delivery(log, id, [](WebhookDelivery& d) {
        d.outcome = DeliveryOutcome::caught;
        return true;
    }));
    ASSERT_TRUE(changed);
    EXPECT_EQ(run(load_delivery(log, id))->record.outcome, DeliveryOutcome::caught);
    EXPECT_FALSE(run(update_delivery(log, id, [](WebhookDelivery&) { return false; })));
    EXPECT_EQ(run(list_deliveries(log, "wh-a", 0)).size(), 0u);
    EXPECT_EQ(run(list_deliveries(log, "wh-a", 10)).front().id, id);
    auto first = receiver.try_recv();
    ASSERT_EQ(first.kind, RecvKind::value);
    EXPECT_EQ(first.value->summary.id, id);
    store::close_store(handle);
}

// Unlike the stored form, the memory log drops held deliveries as well. The first of 501 is held
// and is still pushed out, which leaves 500 with none held. Ids begin at 1 here, so the one for
// wh-b gets 502.
TEST(MemoryDeliveries, KeepTheNewestFiveHundredOfEachWebhook) {
    auto log = open_memory_deliveries();
    for (std::uint64_t id = 1; id <= 501; ++id)
        run(record_delivery(log, delivery(take_delivery_id(*log), "wh-a", "{}", id == 1 ? DeliveryOutcome::held : DeliveryOutcome::forwarded)));
    run(record_delivery(log, delivery(take_delivery_id(*log), "wh-b", "{}", DeliveryOutcome::held)));
    EXPECT_FALSE(run(load_delivery(log, 1)));
    auto counts = run(count_deliveries(log));
    EXPECT_EQ(counts["wh-a"], (std::pair<std::uint64_t, std::uint64_t>{500, 0}));
    EXPECT_EQ(run(held_delivery_ids(log, "wh-b")), (std::vector<std::uint64_t>{502}));
    EXPECT_EQ(run(list_deliveries(log, "wh-a", 3)).front().id, 501u);
    finish(clear_deliveries(log, std::string("wh-a")));
    EXPECT_TRUE(run(list_deliveries(log, "wh-a", 3)).empty());
    // Clearing wh-a leaves the held delivery of wh-b as the only one to pick up at the start.
    EXPECT_EQ(run(held_deliveries_at_start(log)).size(), 1u);
}

// Held bodies past either limit are refused and leave nothing; bodies that aren't held don't count.
void held_bodies_are_bounded(std::shared_ptr<DeliveryLog> log) {
    // The first limit is for the held bytes of one webhook, the second for those of all webhooks
    // together.
    log->held_limits = {1000, 1500};
    auto held = [&](std::string webhook, std::size_t size) {
        return run(record_delivery(log, delivery(take_delivery_id(*log), std::move(webhook), std::string(size, 'x'),
                                                 DeliveryOutcome::held)));
    };
    // 600 and 400 bytes reach 1,000 exactly, which is still allowed; a single byte more is
    // refused.
    EXPECT_EQ(held("wh-a", 600), Recorded::kept);
    EXPECT_EQ(held("wh-a", 400), Recorded::kept);
    EXPECT_EQ(held("wh-a", 1), Recorded::held_full);
    // Five times the webhook's limit, yet kept, because a forwarded body isn't counted.
    EXPECT_EQ(run(record_delivery(log, delivery(take_delivery_id(*log), "wh-a", std::string(5000, 'x')))), Recorded::kept);
    EXPECT_EQ(held("wh-b", 600), Recorded::held_full);  // 1,600 bytes in all
    // The 1,000 bytes of wh-a and these 500 come to exactly 1,500. It fits only if the refused 600
    // before it were not counted.
    EXPECT_EQ(held("wh-b", 500), Recorded::kept);
    EXPECT_EQ(run(held_delivery_ids(log, "wh-a")).size(), 2u);
    EXPECT_EQ(run(held_delivery_ids(log, "wh-b")).size(), 1u);
}

TEST(MemoryDeliveries, HeldBodiesAreBounded) { held_bodies_are_bounded(open_memory_deliveries()); }

// Counts the rows over a new connection once the store is closed: two of wh-a and one of wh-b. An
// answer of `kept` must mean a row in the database, and a refused delivery must have left none.
TEST_F(StoredDeliveries, HeldBodiesAreBoundedAndKeptOnceAnswered) {
    conn.reset();
    auto handle = store::start_store_thread(store::testing::migrated_open(folder / "db" / "wyvel.db"), folder / "db", "wyvel db");
    auto log = open_deliveries_store(handle);
    held_bodies_are_bounded(log);
    store::close_store(handle);
    conn.emplace(store::testing::migrated_open(folder / "db" / "wyvel.db"));
    EXPECT_EQ(rows("outcome = 'held'"), 3);
}

// Deliveries that arrive together are written together; each still gets its own answer, and a
// held one past the limit is refused without taking the others with it.
TEST_F(StoredDeliveries, DeliveriesArrivingTogetherShareACommitAndKeepTheirOwnAnswers) {
    conn.reset();
    auto handle = store::start_store_thread(store::testing::migrated_open(folder / "db" / "wyvel.db"), folder / "db", "wyvel db");
    auto log = open_deliveries_store(handle);
    log->held_limits = {1000, 1000};
    asio::io_context io;
    // An answer stays empty if its coroutine threw, so the assertion in the loop below tells a
    // failure from a refusal.
    std::vector<std::optional<Recorded>> answers(40);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const bool held = i % 10 == 0;  // four of 400 bytes: the third passes the limit
        auto kept = delivery(take_delivery_id(*log), "wh-a", std::string(held ? 400 : 10, 'x'),
                             held ? DeliveryOutcome::held : DeliveryOutcome::forwarded);
        asio::co_spawn(io, record_delivery(log, std::move(kept)), [&answers, i](std::exception_ptr e, Recorded r) {
            if (!e) answers[i] = r;
        });
    }
    // Returns once every spawned delivery has its answer, so `answers` is complete after it.
    io.run();
    std::size_t kept = 0, full = 0;
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer);
        kept += *answer == Recorded::kept;
        full += *answer == Recorded::held_full;
    }
    // Held ones are 0, 10, 20 and 30. Two make 800 bytes; the third would make 1,200, over 1,000,
    // and so would the fourth. That leaves 36 forwarded and 2 held ones kept.
    EXPECT_EQ(kept, 38u);
    EXPECT_EQ(full, 2u);
    EXPECT_EQ(run(list_deliveries(log, "wh-a", 100)).size(), 38u);
    store::close_store(handle);
}

// A provider's repeat of an event is numbered after the ones the webhook keeps, also when the
// repeats arrive together; other senders, other webhooks and other events start again at 1.
void repeats_are_numbered(std::shared_ptr<DeliveryLog> log) {
    struct Sent {
        std::string webhook;
        std::optional<std::string> event_id;
        DeliverySource source;
        std::uint32_t attempt;
    };
    // The last field is the attempt expected in this order. The seventh entry is 3: entries one
    // and two came from the provider for the same webhook and event, while the third, sent by
    // `wyvel`, doesn't count. Without an event id nothing can be matched, so both of those stay at
    // 1.
    const std::vector<Sent> sent = {
        {"wh-a", "evt_1", DeliverySource::provider, 1}, {"wh-a", "evt_1", DeliverySource::provider, 2},
        {"wh-a", "evt_1", DeliverySource::wyvel, 1},    {"wh-a", "evt_2", DeliverySource::provider, 1},
        {"wh-b", "evt_1", DeliverySource::provider, 1}, {"wh-a", std::nullopt, DeliverySource::provider, 1},
        {"wh-a", "evt_1", DeliverySource::provider, 3}, {"wh-a", std::nullopt, DeliverySource::provider, 1},
    };
    auto receiver = log->news.subscribe();
    auto record = [&](const Sent& s) {
        auto kept = delivery(take_delivery_id(*log), s.webhook);
        kept.record.source = s.source;
        kept.record.event_id = s.event_id;
        // Braces evaluate from left to right, so the id is copied before `kept` is moved away. The
        // task is returned unstarted; it runs when the caller runs or spawns it.
        return std::pair{kept.record.id, record_delivery(log, std::move(kept))};
    };
    // One at a time, then all at once: the store writes those in one group.
    for (int together = 0; together < 2; ++together) {
        std::vector<std::uint64_t> ids;
        if (together) {
            // Without this the second round would count on from the first and find attempts 4, 5
            // and 6 for evt_1.
            finish(clear_deliveries(log, std::nullopt));
            asio::io_context io;
            for (const auto& s : sent) {
                auto [id, task] = record(s);
                ids.push_back(id);
                // Spawned in the order of `sent`, which the expected numbers depend on.
                asio::co_spawn(io, std::move(task), asio::detached);
            }
            io.run();
        } else {
            for (const auto& s : sent) {
                auto [id, task] = record(s);
                ids.push_back(id);
                EXPECT_EQ(run(std::move(task)), Recorded::kept);
            }
        }
        std::map<std::uint64_t, std::uint32_t> announced;
        // Empties the channel each round. The announced attempt must equal the stored one, so it
        // has to be settled before the news goes out.
        for (auto news = receiver.try_recv(); news.kind == RecvKind::value; news = receiver.try_recv())
            announced[news.value->summary.id] = news.value->summary.attempt;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            auto read = run(load_delivery(log, ids[i]));
            ASSERT_TRUE(read) << i;
            EXPECT_EQ(read->record.attempt, sent[i].attempt) << "together " << together << ", delivery " << i;
            EXPECT_EQ(announced[ids[i]], sent[i].attempt) << "together " << together << ", delivery " << i;
        }
    }
}

TEST(MemoryDeliveries, RepeatsAreNumbered) { repeats_are_numbered(open_memory_deliveries()); }

TEST_F(StoredDeliveries, RepeatsAreNumbered) {
    conn.reset();
    auto handle = store::start_store_thread(store::testing::migrated_open(folder / "db" / "wyvel.db"), folder / "db", "wyvel db");
    repeats_are_numbered(open_deliveries_store(handle));
    store::close_store(handle);
}

// Groups past a webhook's newest 500 are cut back to them as they are committed, each webhook on
// its own, held ones kept; the trimmed ones' body files go unless a kept delivery names them too.
TEST_F(StoredDeliveries, GroupsOverTheLimitKeepTheNewestFiveHundred) {
    // Even numbers go to wh-a and odd ones to wh-b, 550 each. Number 4 is held, so wh-a keeps it
    // beside its newest 500, which makes 501; wh-b keeps 500.
    conn.reset();
    auto handle = store::start_store_thread(store::testing::migrated_open(folder / "db" / "wyvel.db"), folder / "db", "wyvel db");
    auto log = open_deliveries_store(handle);
    const std::string large(70'000, 'l'), shared(70'000, 's');
    asio::io_context io;
    std::optional<std::uint64_t> oldest_kept;
    for (int i = 0; i < 1100; ++i) {
        // All three large bodies go to files. Number 0 is trimmed and its file goes with it.
        // Number 2 is trimmed too, but 1098 has the same body and stays, so one file must remain.
        const std::string body = i == 0 ? large : i == 2 || i == 1098 ? shared : "{}";
        auto kept = delivery(take_delivery_id(*log), i % 2 ? "wh-b" : "wh-a", body,
                             i == 4 ? DeliveryOutcome::held : DeliveryOutcome::forwarded);
        // The even numbers from 100 to 1098 are exactly 500, so 100 is the oldest forwarded one
        // wh-a may keep.
        if (i == 100) oldest_kept = kept.record.id;
        asio::co_spawn(io, record_delivery(log, std::move(kept)), asio::detached);
    }
    io.run();
    store::close_store(handle);
    conn.emplace(store::testing::migrated_open(folder / "db" / "wyvel.db"));
    EXPECT_EQ(rows("webhook = 'wh-a'"), 501);
    EXPECT_EQ(rows("webhook = 'wh-b'"), 500);
    EXPECT_EQ(rows("webhook = 'wh-a' AND outcome = 'held'"), 1);
    EXPECT_EQ(rows(fmt::format("webhook = 'wh-a' AND outcome != 'held' AND id < {}", *oldest_kept)), 0);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(blobs())) files.push_back(entry.path().filename());
    EXPECT_EQ(files, (std::vector<fs::path>{store::testing::value_of<std::string>(
                         *conn, "SELECT body_blob FROM deliveries WHERE body_blob IS NOT NULL")}));
}

// Shows which status a summary takes: none at first, then the 502 of the answer, even with a reply
// that has no status. Once the reply has 204, that wins over the answer.
TEST(Summaries, StatusStandsForTheDelivery) {
    WebhookDelivery d;
    EXPECT_FALSE(delivery_summary(d).status);
    d.answer = api::webhooks::Answer{502, "x", "wyvel"};
    d.replies.push_back({});
    EXPECT_EQ(delivery_summary(d).status, 502);
    d.replies.front().status = 204;
    EXPECT_EQ(delivery_summary(d).status, 204);
    // Text is captured up to 1 MiB, 1,048,576 bytes, and anything longer is marked as truncated.
    auto text = capture_body(std::string(2'000'000, 'a'));
    EXPECT_EQ(text.text->size(), 1'048'576u);
    EXPECT_TRUE(text.truncated);
    // The last character takes two bytes and begins at the final byte of the limit, so the cut
    // splits it. The captured part is then not valid UTF-8 and no text is given.
    std::string cut(1'048'575, 'a');
    cut += "\xc3\xa9";
    EXPECT_FALSE(capture_body(cut).text);
}

} // namespace
} // namespace wyvel::webhooks
