#pragma once
// The deliveries every webhook took in: kept in the main store's `deliveries` table (a body over
// 64 KiB as a file in db/blobs named by its SHA-256), or in memory while the store can't be
// opened. Every recorded or changed delivery's summary goes out on one channel.

#include "core/api/records/webhook_records.hpp"
#include "core/base/async/broadcast.hpp"
#include "core/base/async/keyed_lock.hpp"
#include "core/base/notify.hpp"
#include "core/base/runtime.hpp"
#include "core/store/store_handle.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::webhooks {

using api::webhooks::CapturedBody;
using api::webhooks::DeliveryOutcome;
using api::webhooks::DeliverySource;
using api::webhooks::DeliverySummary;
using api::webhooks::WebhookDelivery;

inline constexpr std::size_t inline_body_limit = 65'536;
inline constexpr std::size_t shown_body_limit = 1'048'576;
inline constexpr std::size_t kept_per_webhook = 500;
inline constexpr std::size_t summary_capacity = 256;

// Held bodies stay until the user releases them, so their bytes are bounded apart from the
// 500 kept per webhook: a sender can't fill the disk (or, in memory mode, the memory).
struct HeldLimits {
    std::uint64_t per_webhook = 256ull << 20;
    std::uint64_t in_all = 1ull << 30;
};

// What became of a new delivery: kept (durable in store mode), refused because the held bytes
// would pass a limit, or not saved.
enum class Recorded { kept, held_full, failed };

// A delivery with its whole body, which resending, releasing and fixtures need.
struct KeptDelivery {
    WebhookDelivery record;
    std::shared_ptr<const std::string> raw = std::make_shared<const std::string>();
};

// A summary as it goes out. `settled` is false while a forwarded delivery's forwards still run:
// its outcome isn't known yet, so notices wait for the settled one.
struct DeliveryNews {
    DeliverySummary summary;
    bool settled = true;
};

using DeliveryCounts = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;  // kept, held

// A new delivery waiting for its group's commit, and what became of it.
struct PendingDelivery {
    PendingDelivery(KeptDelivery d, HeldLimits l) : delivery(std::move(d)), limits(l) {}
    KeptDelivery delivery;
    HeldLimits limits;
    Recorded result = Recorded::failed;
    Notify done;
};
// The most deliveries one commit takes.
inline constexpr std::size_t delivery_group_limit = 256;
struct DeliveryWrites {
    std::mutex lock;
    std::vector<std::shared_ptr<PendingDelivery>> waiting;
    bool flushing = false;
};

struct DeliveryLog {
    std::optional<store::StoreHandle> store;  // none: kept in memory
    std::filesystem::path blobs;

    std::mutex memory_lock;
    std::map<std::string, std::deque<KeptDelivery>> memory;

    Broadcast<DeliveryNews> news{summary_capacity};
    std::atomic<std::uint64_t> next_id{1};
    HeldLimits held_limits;
    // Read, change and write back of one delivery never interleave with another's on that id.
    KeyedLock updates;
    std::shared_ptr<DeliveryWrites> writes = std::make_shared<DeliveryWrites>();
};

// Blocks on the store thread for the largest id; call off the runtime's threads.
std::shared_ptr<DeliveryLog> open_deliveries_store(store::StoreHandle handle);
std::shared_ptr<DeliveryLog> open_memory_deliveries();

// The first MiB as text when it is valid UTF-8 and not empty.
CapturedBody capture_body(std::string_view bytes);
DeliverySummary delivery_summary(const WebhookDelivery& delivery);

std::uint64_t take_delivery_id(DeliveryLog& log);
// Stores the delivery and sends its summary once it is kept. In store mode the answer comes
// after the row is committed, so a sender is never told of a delivery a crash can lose. A
// provider's delivery is numbered here as the attempt after those of its event id the webhook keeps.
asio::awaitable<Recorded> record_delivery(std::shared_ptr<DeliveryLog> log, KeptDelivery delivery,
                                          bool settled = true);
asio::awaitable<std::optional<KeptDelivery>> load_delivery(std::shared_ptr<DeliveryLog> log, std::uint64_t id);
// Applies `change` under the delivery's update lock and writes it back without waiting; none when
// there is no such delivery or `change` declined (returned false).
asio::awaitable<std::optional<KeptDelivery>> update_delivery(std::shared_ptr<DeliveryLog> log, std::uint64_t id,
                                                             std::function<bool(WebhookDelivery&)> change,
                                                             bool settled = true);
asio::awaitable<std::vector<DeliverySummary>> list_deliveries(std::shared_ptr<DeliveryLog> log, std::string webhook,
                                                              std::uint64_t limit);
asio::awaitable<DeliveryCounts> count_deliveries(std::shared_ptr<DeliveryLog> log);
asio::awaitable<std::vector<std::uint64_t>> held_delivery_ids(std::shared_ptr<DeliveryLog> log, std::string webhook);
// Every held delivery, oldest first.
asio::awaitable<std::vector<DeliverySummary>> held_deliveries_at_start(std::shared_ptr<DeliveryLog> log);
asio::awaitable<void> clear_deliveries(std::shared_ptr<DeliveryLog> log, std::optional<std::string> webhook);
// Removes what the retention rules no longer keep; logs the outcome and answers how many went.
// Nothing in memory mode. `webhook_ids` is asked on the database thread, so a webhook made before
// the job ran counts.
asio::awaitable<std::int64_t> prune_old_deliveries(std::shared_ptr<DeliveryLog> log, std::int64_t cutoff_ms,
                                           std::function<std::optional<std::vector<std::string>>()> webhook_ids);

// The store calls, on the database thread.
store::StoreStatus insert_delivery(store::Connection& conn, const KeptDelivery& delivery,
                                   const std::filesystem::path& blobs);
// The delivery's row alone, inside the caller's transaction.
store::StoreStatus insert_delivery_row(store::Connection& conn, const KeptDelivery& delivery,
                                       const std::filesystem::path& blobs);
// Removes the webhook's rows past its newest 500, held ones kept, inside the caller's transaction;
// answers the body files they named.
store::StoreResult<std::vector<std::string>> trim_webhook(store::Connection& conn, const std::string& webhook);
// Bytes of held bodies: of `webhook`, and of every webhook.
store::StoreResult<std::pair<std::uint64_t, std::uint64_t>> held_bytes(store::Connection& conn, const std::string& webhook);
store::StoreResult<std::optional<KeptDelivery>> select_delivery(store::Connection& conn, std::uint64_t id,
                                                                const std::filesystem::path& blobs);
store::StoreStatus update_delivery_row(store::Connection& conn, const WebhookDelivery& delivery);
store::StoreResult<std::vector<DeliverySummary>> select_delivery_summaries(store::Connection& conn,
                                                                           std::optional<std::string> webhook,
                                                                           std::optional<DeliveryOutcome> outcome,
                                                                           std::int64_t limit);
store::StoreResult<DeliveryCounts> select_delivery_counts(store::Connection& conn);
store::StoreResult<std::vector<std::uint64_t>> held_delivery_ids_job(store::Connection& conn, const std::string& webhook);
// The body files of the rows a condition on ?1 matches, in SQLite's order, duplicates kept.
store::StoreResult<std::vector<std::string>> select_delivery_blobs(store::Connection& conn, std::string_view condition,
                                                                   const std::optional<std::string>& param);
store::StoreStatus clear_deliveries_job(store::Connection& conn, const std::filesystem::path& blobs,
                                        const std::optional<std::string>& webhook);
store::StoreResult<std::string> read_blob(const std::filesystem::path& blobs, std::string_view name);
store::StoreStatus delete_unused_delivery_blobs(store::Connection& conn, const std::filesystem::path& blobs,
                                                const std::vector<std::string>& names);
void sweep_delivery_blobs(store::Connection& conn, const std::filesystem::path& blobs);
store::StoreResult<std::int64_t> prune_deliveries(store::Connection& conn, const std::filesystem::path& blobs,
                                                  std::int64_t cutoff_ms, const std::vector<std::string>& webhook_ids);

} // namespace wyvel::webhooks
