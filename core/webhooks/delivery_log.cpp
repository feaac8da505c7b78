#include "core/webhooks/delivery_log.hpp"

#include "core/base/hash.hpp"
#include "core/base/log.hpp"
#include "core/base/time.hpp"
#include "core/base/utf8.hpp"
#include "core/codec/json_codec.hpp"
#include "core/platform/files.hpp"
#include "core/store/background_save.hpp"
#include "core/store/records/call_store.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace wyvel::webhooks {
namespace fs = std::filesystem;
using store::Connection;
using store::StoreError;
using store::StoreResult;
using store::StoreStatus;
using store::store_fail;

namespace {

constexpr std::string_view log_target = "wyvel::webhooks";
constexpr std::string_view saved_what = "a webhook delivery";

constexpr std::string_view select_columns =
    "SELECT id, webhook, received_ms, source, method, uri, client_ip, via, event, event_id, attempt, resent_from, "
    "headers, body, body_blob, body_len, signature, outcome, answer, replies, duration_ms FROM deliveries WHERE id = ?1";
constexpr std::string_view insert_sql =
    "INSERT INTO deliveries (id, webhook, received_ms, source, method, uri, client_ip, via, event, event_id, attempt, "
    "resent_from, headers, body, body_blob, body_len, signature, verdict, outcome, answer, replies, status, "
    "duration_ms)\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20, ?21, ?22, ?23)";
constexpr std::string_view update_sql =
    "UPDATE deliveries SET event = ?2, event_id = ?3, attempt = ?4, headers = ?5, signature = ?6, verdict = ?7, "
    "outcome = ?8, answer = ?9, replies = ?10, status = ?11, duration_ms = ?12 WHERE id = ?1";
constexpr std::string_view summaries_sql =
    "SELECT id, webhook, received_ms, source, event, event_id, attempt, verdict, outcome, status, duration_ms FROM "
    "deliveries WHERE (?1 IS NULL OR webhook = ?1) AND (?2 IS NULL OR outcome = ?2) ORDER BY id DESC LIMIT ?3";
constexpr std::string_view counts_sql =
    "SELECT webhook, COUNT(*), COALESCE(SUM(outcome = 'held'), 0) FROM deliveries GROUP BY webhook";
constexpr std::string_view trim_condition =
    "webhook = ?1 AND outcome != 'held' AND id NOT IN (SELECT id FROM deliveries WHERE webhook = ?1 ORDER BY id DESC "
    "LIMIT ?2)";
constexpr std::string_view clear_condition = "webhook = ?1 OR ?1 IS NULL";

template <class E>
std::string enum_text(E value) {
    return codec::encode_json(value).template get<std::string>();
}

StoreError unreadable(const std::string& message) { return StoreError::data(message); }

template <class T>
StoreResult<T> read_text(const std::string& text) {
    auto decoded = codec::decode_json<T>(text);
    if (!decoded) return store_fail(unreadable(codec::to_error(decoded.error()).message()));
    return std::move(*decoded);
}

template <class E>
StoreResult<E> read_enum(const std::string& text) {
    auto decoded = codec::decode_json_value<E>(nlohmann::json(text));
    if (!decoded) return store_fail(unreadable(codec::to_error(decoded.error()).message()));
    return *decoded;
}

bool is_blob_name(std::string_view name) {
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::optional<std::uint16_t> summary_status(const WebhookDelivery& delivery) {
    if (!delivery.replies.empty() && delivery.replies.front().status) return delivery.replies.front().status;
    if (delivery.answer) return delivery.answer->status;
    return std::nullopt;
}

// The body file names in the first column of the statement's rows, none left out.
StoreResult<std::vector<std::string>> blob_names(store::sqlite::Statement& stmt) {
    std::vector<std::string> names;
    while (true) {
        auto row = stmt.step();
        if (!row) return store_fail(std::move(row.error()));
        if (!*row) break;
        auto name = stmt.get<std::optional<std::string>>(0);
        if (!name) return store_fail(std::move(name.error()));
        if (*name) names.push_back(std::move(**name));
    }
    return names;
}

// The body files of the rows `condition` matches; the condition takes exactly the one parameter.
template <class P>
StoreResult<std::vector<std::string>> blobs_where(Connection& conn, std::string_view condition, const P& param) {
    auto stmt = conn.prepare(fmt::format("SELECT body_blob FROM deliveries WHERE body_blob IS NOT NULL AND ({})", condition));
    if (!stmt) return store_fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(param); !b) return store_fail(std::move(b.error()));
    return blob_names(*stmt);
}

StoreResult<std::int64_t> delete_where(Connection& conn, std::string_view condition, auto... params) {
    auto stmt = conn.prepare(fmt::format("DELETE FROM deliveries WHERE {}", condition));
    if (!stmt) return store_fail(std::move(stmt.error()));
    int index = 1;
    for (auto b : {stmt->bind(index++, params)...})
        if (!b) return store_fail(std::move(b.error()));
    while (true) {
        auto row = stmt->step();
        if (!row) return store_fail(std::move(row.error()));
        if (!*row) break;
    }
    return conn.changes();
}

// Lists, deletes and then removes the files no row names any more, all without a transaction.
StoreResult<std::int64_t> delete_with_blobs(Connection& conn, const fs::path& blobs, std::string_view condition,
                                            const auto& param) {
    auto names = blobs_where(conn, condition, param);
    if (!names) return store_fail(std::move(names.error()));
    auto deleted = delete_where(conn, condition, param);
    if (!deleted) return deleted;
    if (auto removed = delete_unused_delivery_blobs(conn, blobs, *names); !removed) return store_fail(std::move(removed.error()));
    return deleted;
}

StoreResult<DeliverySummary> summary_from_row(const store::sqlite::Statement& row) {
    DeliverySummary summary;
    auto id = row.get<std::uint64_t>(0);
    auto webhook = row.get<std::string>(1);
    auto received = row.get<std::uint64_t>(2);
    auto source = row.get<std::string>(3);
    auto event = row.get<std::optional<std::string>>(4);
    auto event_id = row.get<std::optional<std::string>>(5);
    auto attempt = row.get<std::uint32_t>(6);
    auto verdict = row.get<std::string>(7);
    auto outcome = row.get<std::string>(8);
    auto status = row.get<std::optional<std::uint16_t>>(9);
    auto duration = row.get<double>(10);
    if (!id || !webhook || !received || !source || !event || !event_id || !attempt || !verdict || !outcome || !status ||
        !duration)
        return store_fail(unreadable("a delivery's summary columns have the wrong types"));
    auto s = read_enum<DeliverySource>(*source);
    if (!s) return store_fail(std::move(s.error()));
    auto v = read_enum<api::webhooks::SignatureVerdict>(*verdict);
    if (!v) return store_fail(std::move(v.error()));
    auto o = read_enum<DeliveryOutcome>(*outcome);
    if (!o) return store_fail(std::move(o.error()));
    summary.id = *id;
    summary.webhook = std::move(*webhook);
    summary.received_at_ms = *received;
    summary.source = *s;
    summary.event = std::move(*event);
    summary.event_id = std::move(*event_id);
    summary.attempt = *attempt;
    summary.verdict = *v;
    summary.outcome = *o;
    summary.status = *status;
    summary.duration_ms = *duration;
    return summary;
}

template <class F>
void in_memory(DeliveryLog& log, F&& work) {
    std::lock_guard lock(log.memory_lock);
    work(log.memory);
}

KeptDelivery* find_in_memory(std::map<std::string, std::deque<KeptDelivery>>& memory, std::uint64_t id) {
    for (auto& [webhook, queue] : memory)
        for (auto& kept : queue)
            if (kept.record.id == id) return &kept;
    return nullptr;
}

void announce(DeliveryLog& log, const WebhookDelivery& delivery, bool settled) {
    log.news.send(DeliveryNews{delivery_summary(delivery), settled});
}

// The largest delivery id kept; 0 for an empty table.
StoreResult<std::int64_t> max_delivery_id(Connection& conn) {
    return store::from_sql(conn.query_value<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM deliveries"));
}

std::int64_t id_floor_from_clock() {
    const auto now = now_ms();
    return now < 0 ? 0 : now;
}

} // namespace

std::shared_ptr<DeliveryLog> open_deliveries_store(store::StoreHandle handle) {
    auto log = std::make_shared<DeliveryLog>();
    log->blobs = handle.dir() / "blobs";
    auto largest = store::store_call_blocking(handle, max_delivery_id);
    std::uint64_t next = 1;
    if (largest) next = static_cast<std::uint64_t>(std::max<std::int64_t>(*largest, 0)) + 1;
    next = std::max(next, static_cast<std::uint64_t>(id_floor_from_clock()));
    log->next_id = next;
    log->store = std::move(handle);
    return log;
}

std::shared_ptr<DeliveryLog> open_memory_deliveries() { return std::make_shared<DeliveryLog>(); }

CapturedBody capture_body(std::string_view bytes) {
    CapturedBody body;
    body.size = bytes.size();
    const auto shown = bytes.substr(0, shown_body_limit);
    if (!shown.empty() && is_utf8(shown)) body.text = std::string(shown);
    body.truncated = bytes.size() > shown_body_limit;
    return body;
}

DeliverySummary delivery_summary(const WebhookDelivery& delivery) {
    DeliverySummary summary;
    summary.id = delivery.id;
    summary.webhook = delivery.webhook;
    summary.received_at_ms = delivery.received_at_ms;
    summary.source = delivery.source;
    summary.event = delivery.event;
    summary.event_id = delivery.event_id;
    summary.attempt = delivery.attempt;
    summary.verdict = delivery.signature.verdict;
    summary.outcome = delivery.outcome;
    summary.status = summary_status(delivery);
    summary.duration_ms = delivery.duration_ms;
    return summary;
}

std::uint64_t take_delivery_id(DeliveryLog& log) { return log.next_id.fetch_add(1); }

namespace {

// Only a provider sends an event again; its attempts are numbered by event id.
bool numbered(const WebhookDelivery& d) { return d.source == DeliverySource::provider && d.event_id; }

std::uint32_t attempt_after(std::uint64_t earlier) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(earlier + 1, UINT32_MAX));
}

using EventKey = std::pair<std::string, std::string>;  // webhook, event id

// How many of each event id in the group each webhook keeps already: one pass per webhook, not
// one per delivery.
StoreResult<std::map<EventKey, std::uint64_t>> kept_attempts(Connection& conn,
                                                             const std::vector<std::shared_ptr<PendingDelivery>>& group) {
    std::map<std::string, std::set<std::string>> asked;
    for (const auto& write : group)
        if (const auto& d = write->delivery.record; numbered(d)) asked[d.webhook].insert(*d.event_id);
    std::map<EventKey, std::uint64_t> counts;
    for (const auto& [webhook, ids] : asked) {
        auto stmt = conn.cached(
            "SELECT event_id FROM deliveries WHERE webhook = ?1 AND source = 'provider' AND event_id IS NOT NULL");
        if (!stmt) return store_fail(std::move(stmt.error()));
        if (auto b = (*stmt)->bind(1, webhook); !b) return store_fail(std::move(b.error()));
        while (true) {
            auto row = (*stmt)->step();
            if (!row) return store_fail(std::move(row.error()));
            if (!*row) break;
            auto id = (*stmt)->get<std::string>(0);
            if (!id) return store_fail(std::move(id.error()));
            if (ids.contains(*id)) ++counts[{webhook, std::move(*id)}];
        }
    }
    return counts;
}

// Deliveries that arrive while one group is being written wait for the next: each group is one
// commit, and a delivery that fails inside it is undone alone.
StoreResult<std::vector<Recorded>> write_delivery_group(Connection& conn, const fs::path& blobs,
                                                       const std::vector<std::shared_ptr<PendingDelivery>>& group) {
    auto tx = store::sqlite::Transaction::begin(conn);
    if (!tx) return store_fail(std::move(tx.error()));
    auto attempts = kept_attempts(conn, group);
    if (!attempts) return store_fail(std::move(attempts.error()));
    std::vector<Recorded> results;
    std::set<std::string> grown;
    for (const auto& write : group) {
        auto& delivery = write->delivery;
        std::uint64_t* earlier = nullptr;
        if (numbered(delivery.record)) {
            earlier = &(*attempts)[{delivery.record.webhook, *delivery.record.event_id}];
            delivery.record.attempt = attempt_after(*earlier);
        }
        auto point = store::sqlite::Savepoint::begin(conn);
        if (!point) return store_fail(std::move(point.error()));
        if (delivery.record.outcome == DeliveryOutcome::held) {
            auto kept = held_bytes(conn, delivery.record.webhook);
            if (!kept) return store_fail(std::move(kept.error()));
            const auto size = static_cast<std::uint64_t>(delivery.raw->size());
            if (kept->first + size > write->limits.per_webhook || kept->second + size > write->limits.in_all) {
                results.push_back(Recorded::held_full);
                continue;
            }
        }
        if (auto inserted = insert_delivery_row(conn, delivery, blobs); !inserted) {
            log::warn(log_target, "couldn't save a webhook delivery", {{"error", inserted.error().text()}});
            results.push_back(Recorded::failed);
            continue;
        }
        if (auto released = point->release(); !released) return store_fail(std::move(released.error()));
        if (earlier) ++*earlier;
        grown.insert(delivery.record.webhook);
        results.push_back(Recorded::kept);
    }
    // Once per webhook and group: trimming scans the webhook's newest 500, which cost more than
    // the insert when done for each delivery.
    std::vector<std::string> unnamed;
    for (const auto& webhook : grown) {
        auto names = trim_webhook(conn, webhook);
        if (!names) return store_fail(std::move(names.error()));
        std::move(names->begin(), names->end(), std::back_inserter(unnamed));
    }
    if (auto committed = tx->commit(); !committed) return store_fail(std::move(committed.error()));
    if (auto swept = delete_unused_delivery_blobs(conn, blobs, unnamed); !swept)
        log::warn(log_target, "couldn't remove old webhook bodies", {{"error", swept.error().text()}});
    return results;
}

asio::awaitable<void> flush_deliveries(std::shared_ptr<DeliveryLog> log) {
    auto& writes = *log->writes;
    while (true) {
        std::vector<std::shared_ptr<PendingDelivery>> group;
        {
            std::lock_guard lock(writes.lock);
            const auto n = std::min(writes.waiting.size(), delivery_group_limit);
            group.assign(std::make_move_iterator(writes.waiting.begin()), std::make_move_iterator(writes.waiting.begin() + n));
            writes.waiting.erase(writes.waiting.begin(), writes.waiting.begin() + n);
            if (group.empty()) {
                writes.flushing = false;
                co_return;
            }
        }
        auto work = [group, blobs = log->blobs](Connection& conn) { return write_delivery_group(conn, blobs, group); };
        auto saved = co_await store::call_store(*log->store, std::move(work));
        if (!saved) log::warn(log_target, "couldn't save webhook deliveries", {{"error", saved.error().text()}});
        for (std::size_t i = 0; i < group.size(); ++i) {
            group[i]->result = saved ? (*saved)[i] : Recorded::failed;
            group[i]->done.notify_one();
        }
    }
}

} // namespace

asio::awaitable<Recorded> record_delivery(std::shared_ptr<DeliveryLog> log, KeptDelivery delivery, bool settled) {
    std::optional<DeliverySummary> summary;
    const bool held = delivery.record.outcome == DeliveryOutcome::held;
    const auto size = static_cast<std::uint64_t>(delivery.raw->size());
    const auto limits = log->held_limits;
    auto over = [&](std::pair<std::uint64_t, std::uint64_t> kept) {
        return held && (kept.first + size > limits.per_webhook || kept.second + size > limits.in_all);
    };
    Recorded recorded = Recorded::kept;
    if (log->store) {
        auto write = std::make_shared<PendingDelivery>(std::move(delivery), limits);
        bool first = false;
        {
            std::lock_guard lock(log->writes->lock);
            first = !log->writes->flushing;
            log->writes->flushing = true;
            log->writes->waiting.push_back(write);
        }
        if (first) asio::co_spawn(co_await asio::this_coro::executor, flush_deliveries(log), asio::detached);
        co_await write->done.wait();
        recorded = write->result;
        summary = delivery_summary(write->delivery.record);
    } else {
        in_memory(*log, [&](auto& memory) {
            std::pair<std::uint64_t, std::uint64_t> kept{0, 0};
            for (const auto& [webhook, queue] : memory)
                for (const auto& k : queue)
                    if (k.record.outcome == DeliveryOutcome::held) {
                        kept.second += k.raw->size();
                        if (webhook == delivery.record.webhook) kept.first += k.raw->size();
                    }
            if (over(kept)) {
                recorded = Recorded::held_full;
                return;
            }
            auto& queue = memory[delivery.record.webhook];
            if (const auto& d = delivery.record; numbered(d))
                delivery.record.attempt = attempt_after(static_cast<std::uint64_t>(std::count_if(
                    queue.begin(), queue.end(),
                    [&](const auto& k) { return numbered(k.record) && k.record.event_id == d.event_id; })));
            if (queue.size() >= kept_per_webhook) {
                if (queue.front().record.outcome == DeliveryOutcome::held)
                    log::warn(log_target, "a held webhook delivery was dropped to keep the newest 500 in memory",
                              {{"webhook", queue.front().record.webhook}, {"delivery", queue.front().record.id}});
                queue.pop_front();
            }
            summary = delivery_summary(delivery.record);
            queue.push_back(std::move(delivery));
        });
    }
    if (recorded == Recorded::kept && summary) log->news.send(DeliveryNews{std::move(*summary), settled});
    co_return recorded;
}

asio::awaitable<std::optional<KeptDelivery>> load_delivery(std::shared_ptr<DeliveryLog> log, std::uint64_t id) {
    if (!log->store) {
        std::optional<KeptDelivery> found;
        in_memory(*log, [&](auto& memory) {
            if (auto* kept = find_in_memory(memory, id)) found = *kept;
        });
        co_return found;
    }
    auto work = [id, blobs = log->blobs](Connection& conn) { return select_delivery(conn, id, blobs); };
    auto read = co_await store::call_store(*log->store, std::move(work));
    if (!read) {
        log::warn(log_target, "couldn't read a webhook delivery", {{"error", read.error().text()}, {"delivery", id}});
        co_return std::nullopt;
    }
    co_return std::move(*read);
}

asio::awaitable<std::optional<KeptDelivery>> update_delivery(std::shared_ptr<DeliveryLog> log, std::uint64_t id,
                                                             std::function<bool(WebhookDelivery&)> change,
                                                             bool settled) {
    std::optional<KeptDelivery> changed;
    if (!log->store) {
        in_memory(*log, [&](auto& memory) {
            if (auto* kept = find_in_memory(memory, id); kept && change(kept->record)) changed = *kept;
        });
    } else {
        auto guard = co_await log->updates.lock(std::to_string(id));
        auto loaded = co_await load_delivery(log, id);
        if (loaded && change(loaded->record)) {
            changed = std::move(loaded);
            store::save_in_background(*log->store, saved_what, [record = changed->record](Connection& conn) {
                return update_delivery_row(conn, record);
            });
        }
    }
    if (changed) announce(*log, changed->record, settled);
    co_return changed;
}

asio::awaitable<std::vector<DeliverySummary>> list_deliveries(std::shared_ptr<DeliveryLog> log, std::string webhook,
                                                              std::uint64_t limit) {
    if (!log->store) {
        std::vector<DeliverySummary> list;
        in_memory(*log, [&](auto& memory) {
            if (auto found = memory.find(webhook); found != memory.end())
                for (const auto& kept : found->second) list.push_back(delivery_summary(kept.record));
        });
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
        if (list.size() > limit) list.resize(limit);
        co_return list;
    }
    auto work = [webhook, limit](Connection& conn) {
        return select_delivery_summaries(conn, webhook, std::nullopt, store::sqlite::clamp_to_int64(limit));
    };
    auto read = co_await store::call_store(*log->store, std::move(work));
    if (!read) {
        log::warn(log_target, "couldn't list webhook deliveries", {{"error", read.error().text()}});
        co_return std::vector<DeliverySummary>{};
    }
    co_return std::move(*read);
}

asio::awaitable<DeliveryCounts> count_deliveries(std::shared_ptr<DeliveryLog> log) {
    if (!log->store) {
        DeliveryCounts counts;
        in_memory(*log, [&](auto& memory) {
            for (const auto& [webhook, queue] : memory) {
                auto held = std::count_if(queue.begin(), queue.end(),
                                          [](const auto& k) { return k.record.outcome == DeliveryOutcome::held; });
                counts[webhook] = {queue.size(), static_cast<std::uint64_t>(held)};
            }
        });
        co_return counts;
    }
    auto read = co_await store::call_store(*log->store, [](Connection& conn) { return select_delivery_counts(conn); });
    if (!read) {
        log::warn(log_target, "couldn't count webhook deliveries", {{"error", read.error().text()}});
        co_return DeliveryCounts{};
    }
    co_return std::move(*read);
}

asio::awaitable<std::vector<std::uint64_t>> held_delivery_ids(std::shared_ptr<DeliveryLog> log, std::string webhook) {
    if (!log->store) {
        std::vector<std::uint64_t> ids;
        in_memory(*log, [&](auto& memory) {
            if (auto found = memory.find(webhook); found != memory.end())
                for (const auto& kept : found->second)
                    if (kept.record.outcome == DeliveryOutcome::held) ids.push_back(kept.record.id);
        });
        co_return ids;
    }
    auto work = [webhook](Connection& conn) { return held_delivery_ids_job(conn, webhook); };
    auto read = co_await store::call_store(*log->store, std::move(work));
    co_return read ? std::move(*read) : std::vector<std::uint64_t>{};
}

asio::awaitable<std::vector<DeliverySummary>> held_deliveries_at_start(std::shared_ptr<DeliveryLog> log) {
    std::vector<DeliverySummary> held;
    if (!log->store) {
        in_memory(*log, [&](auto& memory) {
            for (const auto& [webhook, queue] : memory)
                for (const auto& kept : queue)
                    if (kept.record.outcome == DeliveryOutcome::held) held.push_back(delivery_summary(kept.record));
        });
        std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        co_return held;
    }
    auto work = [](Connection& conn) {
        return select_delivery_summaries(conn, std::nullopt, DeliveryOutcome::held, store::sqlite::int64_max);
    };
    auto read = co_await store::call_store(*log->store, std::move(work));
    if (!read) {
        log::warn(log_target, "couldn't list webhook deliveries", {{"error", read.error().text()}});
        co_return held;
    }
    held = std::move(*read);
    std::reverse(held.begin(), held.end());
    co_return held;
}

asio::awaitable<void> clear_deliveries(std::shared_ptr<DeliveryLog> log, std::optional<std::string> webhook) {
    if (!log->store) {
        in_memory(*log, [&](auto& memory) {
            if (webhook) memory.erase(*webhook);
            else memory.clear();
        });
        co_return;
    }
    auto work = [webhook, blobs = log->blobs](Connection& conn) { return clear_deliveries_job(conn, blobs, webhook); };
    auto cleared = co_await store::call_store(*log->store, std::move(work));
    if (!cleared) log::warn(log_target, "couldn't clear webhook deliveries", {{"error", cleared.error().text()}});
}

asio::awaitable<std::int64_t> prune_old_deliveries(std::shared_ptr<DeliveryLog> log, std::int64_t cutoff_ms,
                                                   std::function<std::optional<std::vector<std::string>>()> webhook_ids) {
    if (!log->store) co_return 0;
    auto work = [blobs = log->blobs, cutoff_ms, webhook_ids = std::move(webhook_ids)](Connection& conn) {
        auto ids = webhook_ids();
        if (!ids) return StoreResult<std::int64_t>(0);
        return prune_deliveries(conn, blobs, cutoff_ms, *ids);
    };
    auto pruned = co_await store::call_store(*log->store, std::move(work));
    if (!pruned) {
        log::warn(log_target, "couldn't clear out old webhook deliveries", {{"error", pruned.error().text()}});
        co_return 0;
    }
    if (*pruned > 0) log::info(log_target, "cleared out old webhook deliveries", {{"removed", *pruned}});
    co_return *pruned;
}

StoreResult<std::pair<std::uint64_t, std::uint64_t>> held_bytes(Connection& conn, const std::string& webhook) {
    auto stmt = conn.cached(
        "SELECT COALESCE(SUM(body_len) FILTER (WHERE webhook = ?1), 0), COALESCE(SUM(body_len), 0) FROM deliveries "
        "WHERE outcome = 'held'");
    if (!stmt) return store_fail(std::move(stmt.error()));
    auto& s = **stmt;
    if (auto b = s.bind(1, webhook); !b) return store_fail(std::move(b.error()));
    auto row = s.step();
    if (!row) return store_fail(std::move(row.error()));
    if (!*row) return std::pair<std::uint64_t, std::uint64_t>{0, 0};
    auto mine = s.get<std::int64_t>(0);
    auto all = s.get<std::int64_t>(1);
    if (!mine || !all) return store_fail(unreadable("the held bytes have the wrong types"));
    return std::pair<std::uint64_t, std::uint64_t>{static_cast<std::uint64_t>(std::max<std::int64_t>(*mine, 0)),
                                                   static_cast<std::uint64_t>(std::max<std::int64_t>(*all, 0))};
}

StoreStatus insert_delivery(Connection& conn, const KeptDelivery& delivery, const fs::path& blobs) {
    auto tx = store::sqlite::Transaction::begin(conn);
    if (!tx) return store_fail(std::move(tx.error()));
    if (auto inserted = insert_delivery_row(conn, delivery, blobs); !inserted) return store_fail(std::move(inserted.error()));
    auto names = trim_webhook(conn, delivery.record.webhook);
    if (!names) return store_fail(std::move(names.error()));
    if (auto committed = tx->commit(); !committed) return store_fail(std::move(committed.error()));
    return delete_unused_delivery_blobs(conn, blobs, *names);
}

StoreStatus insert_delivery_row(Connection& conn, const KeptDelivery& delivery, const fs::path& blobs) {
    const auto& d = delivery.record;
    const std::string& body = *delivery.raw;
    std::optional<std::string> blob_name;
    if (body.size() > inline_body_limit) {
        const auto digest = sha256(body);
        blob_name = to_hex(digest);
        std::error_code ec;
        fs::create_directories(blobs, ec);
        if (auto written = platform::write_atomically(blobs / *blob_name, body); !written)
            return store_fail(StoreError::io(blobs / *blob_name, written.error().code()));
    }
    // From the connection's cache: preparing the insert cost more than running it.
    auto stmt = conn.cached(insert_sql);
    if (!stmt) return store_fail(std::move(stmt.error()));
    auto& s = **stmt;
    std::optional<std::string> answer;
    if (d.answer) answer = codec::write_json(*d.answer);
    const auto bound = [&]() -> store::sqlite::SqlStatus {
        for (auto b : {s.bind(1, d.id), s.bind(2, d.webhook), s.bind(3, d.received_at_ms),
                       s.bind(4, enum_text(d.source)), s.bind(5, d.method), s.bind(6, d.uri), s.bind(7, d.client_ip),
                       s.bind(8, d.via), s.bind(9, d.event), s.bind(10, d.event_id), s.bind(11, d.attempt),
                       s.bind(12, d.resent_from), s.bind(13, codec::write_json(d.headers))})
            if (!b) return b;
        auto blob = blob_name ? s.bind_null(14) : s.bind_blob(14, body.data(), body.size());
        if (!blob) return blob;
        for (auto b : {s.bind(15, blob_name), s.bind(16, static_cast<std::uint64_t>(body.size())),
                       s.bind(17, codec::write_json(d.signature)), s.bind(18, enum_text(d.signature.verdict)),
                       s.bind(19, enum_text(d.outcome)), s.bind(20, answer), s.bind(21, codec::write_json(d.replies)),
                       s.bind(22, summary_status(d)), s.bind(23, d.duration_ms)})
            if (!b) return b;
        return {};
    }();
    if (!bound) return store_fail(std::move(bound.error()));
    if (auto row = s.step(); !row) return store_fail(std::move(row.error()));
    return {};
}

StoreResult<std::vector<std::string>> trim_webhook(Connection& conn, const std::string& webhook) {
    // One pass: the rows go and name their body files as they do.
    auto stmt = conn.cached(fmt::format("DELETE FROM deliveries WHERE {} RETURNING body_blob", trim_condition));
    if (!stmt) return store_fail(std::move(stmt.error()));
    if (auto b = (*stmt)->bind_all(webhook, static_cast<std::int64_t>(kept_per_webhook)); !b)
        return store_fail(std::move(b.error()));
    return blob_names(**stmt);
}

StoreResult<std::optional<KeptDelivery>> select_delivery(Connection& conn, std::uint64_t id, const fs::path& blobs) {
    auto stmt = conn.cached(select_columns);
    if (!stmt) return store_fail(std::move(stmt.error()));
    auto& s = **stmt;
    if (auto b = s.bind(1, id); !b) return store_fail(std::move(b.error()));
    auto row = s.step();
    if (!row) return store_fail(std::move(row.error()));
    if (!*row) return std::optional<KeptDelivery>{};

    KeptDelivery kept;
    auto& d = kept.record;
    auto fail_on = [](auto& r) -> std::optional<StoreError> {
        if (!r) return StoreError::from(r.error());
        return std::nullopt;
    };
    auto rid = s.get<std::uint64_t>(0);
    auto webhook = s.get<std::string>(1);
    auto received = s.get<std::uint64_t>(2);
    auto source = s.get<std::string>(3);
    auto method = s.get<std::string>(4);
    auto uri = s.get<std::string>(5);
    auto client = s.get<std::string>(6);
    auto via = s.get<std::string>(7);
    auto event = s.get<std::optional<std::string>>(8);
    auto event_id = s.get<std::optional<std::string>>(9);
    auto attempt = s.get<std::uint32_t>(10);
    auto resent = s.get<std::optional<std::uint64_t>>(11);
    auto headers = s.get<std::string>(12);
    auto body_blob = s.get<std::optional<std::string>>(14);
    auto body_len = s.get<std::int64_t>(15);
    auto signature = s.get<std::string>(16);
    auto outcome = s.get<std::string>(17);
    auto answer = s.get<std::optional<std::string>>(18);
    auto replies = s.get<std::string>(19);
    auto duration = s.get<double>(20);
    for (auto e : {fail_on(rid), fail_on(webhook), fail_on(received), fail_on(source), fail_on(method), fail_on(uri),
                   fail_on(client), fail_on(via), fail_on(event), fail_on(event_id), fail_on(attempt), fail_on(resent),
                   fail_on(headers), fail_on(body_blob), fail_on(body_len), fail_on(signature), fail_on(outcome),
                   fail_on(answer), fail_on(replies), fail_on(duration)})
        if (e) return store_fail(std::move(*e));
    std::string body;
    if (s.column_type(13) == SQLITE_BLOB) {
        auto bytes = s.get<std::vector<std::uint8_t>>(13);
        if (bytes) body.assign(bytes->begin(), bytes->end());
    }
    auto src = read_enum<DeliverySource>(*source);
    if (!src) return store_fail(std::move(src.error()));
    auto out = read_enum<DeliveryOutcome>(*outcome);
    if (!out) return store_fail(std::move(out.error()));
    auto hs = read_text<api::webhooks::HeaderPairs>(*headers);
    if (!hs) return store_fail(std::move(hs.error()));
    auto sig = read_text<api::webhooks::SignatureCheck>(*signature);
    if (!sig) return store_fail(std::move(sig.error()));
    auto reps = read_text<std::vector<api::webhooks::DestinationReply>>(*replies);
    if (!reps) return store_fail(std::move(reps.error()));
    if (*answer) {
        auto a = read_text<api::webhooks::Answer>(**answer);
        if (!a) return store_fail(std::move(a.error()));
        d.answer = std::move(*a);
    }
    if (s.column_type(13) == SQLITE_NULL && *body_blob) {
        auto file = read_blob(blobs, **body_blob);
        if (file) {
            body = std::move(*file);
        } else {
            log::warn(log_target, "a webhook body's file is missing", {{"error", file.error().text()}, {"delivery", id}});
        }
    }
    d.id = *rid;
    d.webhook = std::move(*webhook);
    d.received_at_ms = *received;
    d.source = *src;
    d.method = std::move(*method);
    d.uri = std::move(*uri);
    d.client_ip = std::move(*client);
    d.via = std::move(*via);
    d.event = std::move(*event);
    d.event_id = std::move(*event_id);
    d.attempt = *attempt;
    d.resent_from = *resent;
    d.headers = std::move(*hs);
    const std::uint64_t stored_len = *body_len < 0 ? 0 : static_cast<std::uint64_t>(*body_len);
    d.body = capture_body(body);
    const auto shown = std::min<std::size_t>(body.size(), shown_body_limit);
    d.body.size = stored_len;
    d.body.truncated = stored_len > shown;
    d.signature = std::move(*sig);
    d.outcome = *out;
    d.replies = std::move(*reps);
    d.duration_ms = *duration;
    kept.raw = std::make_shared<const std::string>(std::move(body));
    return std::optional<KeptDelivery>(std::move(kept));
}

StoreStatus update_delivery_row(Connection& conn, const WebhookDelivery& d) {
    auto stmt = conn.cached(update_sql);
    if (!stmt) return store_fail(std::move(stmt.error()));
    auto& s = **stmt;
    std::optional<std::string> answer;
    if (d.answer) answer = codec::write_json(*d.answer);
    for (auto b : {s.bind(1, d.id), s.bind(2, d.event), s.bind(3, d.event_id), s.bind(4, d.attempt),
                   s.bind(5, codec::write_json(d.headers)), s.bind(6, codec::write_json(d.signature)),
                   s.bind(7, enum_text(d.signature.verdict)), s.bind(8, enum_text(d.outcome)), s.bind(9, answer),
                   s.bind(10, codec::write_json(d.replies)), s.bind(11, summary_status(d)), s.bind(12, d.duration_ms)})
        if (!b) return store_fail(std::move(b.error()));
    if (auto row = s.step(); !row) return store_fail(std::move(row.error()));
    return {};
}

StoreResult<std::vector<DeliverySummary>> select_delivery_summaries(Connection& conn, std::optional<std::string> webhook,
                                                                    std::optional<DeliveryOutcome> outcome,
                                                                    std::int64_t limit) {
    auto stmt = conn.cached(summaries_sql);
    if (!stmt) return store_fail(std::move(stmt.error()));
    auto& s = **stmt;
    std::optional<std::string> outcome_text;
    if (outcome) outcome_text = enum_text(*outcome);
    if (auto b = s.bind_all(webhook, outcome_text, limit); !b) return store_fail(std::move(b.error()));
    std::vector<DeliverySummary> list;
    while (true) {
        auto row = s.step();
        if (!row) return store_fail(std::move(row.error()));
        if (!*row) break;
        auto summary = summary_from_row(s);
        if (!summary) return store_fail(std::move(summary.error()));
        list.push_back(std::move(*summary));
    }
    return list;
}

StoreResult<DeliveryCounts> select_delivery_counts(Connection& conn) {
    auto stmt = conn.cached(counts_sql);
    if (!stmt) return store_fail(std::move(stmt.error()));
    auto& s = **stmt;
    DeliveryCounts counts;
    while (true) {
        auto row = s.step();
        if (!row) return store_fail(std::move(row.error()));
        if (!*row) break;
        auto webhook = s.get<std::string>(0);
        auto total = s.get<std::uint64_t>(1);
        auto held = s.get<std::uint64_t>(2);
        if (!webhook || !total || !held) return store_fail(unreadable("a delivery count has the wrong types"));
        counts[*webhook] = {*total, *held};
    }
    return counts;
}

StoreResult<std::vector<std::uint64_t>> held_delivery_ids_job(Connection& conn, const std::string& webhook) {
    auto stmt = conn.cached("SELECT id FROM deliveries WHERE webhook = ?1 AND outcome = 'held' ORDER BY id");
    if (!stmt) return store_fail(std::move(stmt.error()));
    auto& s = **stmt;
    if (auto b = s.bind(1, webhook); !b) return store_fail(std::move(b.error()));
    std::vector<std::uint64_t> ids;
    while (true) {
        auto row = s.step();
        if (!row) return store_fail(std::move(row.error()));
        if (!*row) break;
        auto id = s.get<std::uint64_t>(0);
        if (!id) return store_fail(std::move(id.error()));
        ids.push_back(*id);
    }
    return ids;
}

StoreResult<std::vector<std::string>> select_delivery_blobs(Connection& conn, std::string_view condition,
                                                            const std::optional<std::string>& param) {
    return blobs_where(conn, condition, param);
}

StoreStatus clear_deliveries_job(Connection& conn, const fs::path& blobs, const std::optional<std::string>& webhook) {
    auto tx = store::sqlite::Transaction::begin(conn);
    if (!tx) return store_fail(std::move(tx.error()));
    auto names = select_delivery_blobs(conn, clear_condition, webhook);
    if (!names) return store_fail(std::move(names.error()));
    if (auto deleted = conn.execute("DELETE FROM deliveries WHERE webhook = ?1 OR ?1 IS NULL", webhook); !deleted)
        return store_fail(std::move(deleted.error()));
    if (auto committed = tx->commit(); !committed) return store_fail(std::move(committed.error()));
    return delete_unused_delivery_blobs(conn, blobs, *names);
}

StoreResult<std::string> read_blob(const fs::path& blobs, std::string_view name) {
    if (!is_blob_name(name)) return store_fail(StoreError::data(fmt::format("{} isn't a blob name", name)));
    const auto path = blobs / std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) return store_fail(StoreError::io(path, std::make_error_code(std::errc::no_such_file_or_directory)));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return store_fail(StoreError::io(path, std::make_error_code(std::errc::io_error)));
    return std::move(bytes).str();
}

StoreStatus delete_unused_delivery_blobs(Connection& conn, const fs::path& blobs, const std::vector<std::string>& names) {
    const std::set<std::string> unique(names.begin(), names.end());
    for (const auto& name : unique) {
        if (!is_blob_name(name)) continue;
        auto stmt = conn.cached("SELECT 1 FROM deliveries WHERE body_blob = ?1 LIMIT 1");
        if (!stmt) return store_fail(std::move(stmt.error()));
        if (auto b = (*stmt)->bind(1, name); !b) return store_fail(std::move(b.error()));
        auto row = (*stmt)->step();
        if (!row) return store_fail(std::move(row.error()));
        if (*row) continue;
        std::error_code ec;
        fs::remove(blobs / name, ec);
    }
    return {};
}

void sweep_delivery_blobs(Connection& conn, const fs::path& blobs) {
    std::set<std::string> named;
    auto stmt = conn.prepare("SELECT DISTINCT body_blob FROM deliveries WHERE body_blob IS NOT NULL");
    bool listed = static_cast<bool>(stmt);
    while (listed) {
        auto row = stmt->step();
        if (!row) {
            listed = false;
            log::warn(log_target, "couldn't list the webhook bodies kept as files", {{"error", row.error().text()}});
            return;
        }
        if (!*row) break;
        if (auto name = stmt->get<std::string>(0)) named.insert(std::move(*name));
    }
    if (!stmt) {
        log::warn(log_target, "couldn't list the webhook bodies kept as files", {{"error", stmt.error().text()}});
        return;
    }
    std::error_code ec;
    fs::directory_iterator entries(blobs, ec);
    if (ec) return;
    std::int64_t removed = 0;
    for (const auto& entry : entries) {
        if (named.contains(entry.path().filename().string())) continue;
        std::error_code gone;
        if (fs::remove_all(entry.path(), gone) > 0 && !gone) ++removed;
    }
    if (removed > 0) log::info(log_target, "removed webhook bodies no delivery names", {{"removed", removed}});
}

StoreResult<std::int64_t> prune_deliveries(Connection& conn, const fs::path& blobs, std::int64_t cutoff_ms,
                                           const std::vector<std::string>& webhook_ids) {
    std::int64_t total = 0;
    const auto ids = nlohmann::json(webhook_ids).dump();
    auto removed = delete_with_blobs(conn, blobs, "webhook NOT IN (SELECT value FROM json_each(?1))", ids);
    if (!removed) return removed;
    total += *removed;

    constexpr std::string_view old_condition =
        "id IN (SELECT id FROM deliveries WHERE received_ms < ?1 AND outcome != 'held' LIMIT ?2)";
    while (true) {
        auto tx = store::sqlite::Transaction::begin(conn);
        if (!tx) return store_fail(std::move(tx.error()));
        auto stmt = conn.cached(fmt::format("SELECT body_blob FROM deliveries WHERE body_blob IS NOT NULL AND {}", old_condition));
        if (!stmt) return store_fail(std::move(stmt.error()));
        if (auto b = (*stmt)->bind_all(cutoff_ms, static_cast<std::int64_t>(kept_per_webhook)); !b)
            return store_fail(std::move(b.error()));
        auto names = blob_names(**stmt);
        if (!names) return store_fail(std::move(names.error()));
        auto deleted = delete_where(conn, old_condition, cutoff_ms, static_cast<std::int64_t>(kept_per_webhook));
        if (!deleted) return deleted;
        if (auto committed = tx->commit(); !committed) return store_fail(std::move(committed.error()));
        if (auto files = delete_unused_delivery_blobs(conn, blobs, *names); !files) return store_fail(std::move(files.error()));
        total += *deleted;
        if (*deleted < static_cast<std::int64_t>(kept_per_webhook)) break;
    }

    auto beyond = delete_with_blobs(conn, blobs,
                                    "outcome != 'held' AND id IN (SELECT id FROM (SELECT id, ROW_NUMBER() OVER "
                                    "(PARTITION BY webhook ORDER BY id DESC) AS n FROM deliveries) WHERE n > ?1)",
                                    static_cast<std::int64_t>(kept_per_webhook));
    if (!beyond) return beyond;
    return total + *beyond;
}

} // namespace wyvel::webhooks
