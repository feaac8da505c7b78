#include "core/reviews/comment_upkeep.hpp"

#include "core/base/log.hpp"
#include "core/config/ai_settings.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/engine/settings_reads.hpp"
#include "core/reviews/comment_store.hpp"
#include "core/sites/site_registry.hpp"
#include "core/store/records/call_store.hpp"

namespace wyvel::reviews {
namespace {

asio::awaitable<void> prune_step(std::weak_ptr<engine::Engine> weak, std::int64_t now) {
    auto engine = weak.lock();
    if (!engine || !store_of(*engine)) co_return;
    const std::uint64_t at = now > 0 ? static_cast<std::uint64_t>(now) : 0;
    const std::uint64_t keep = static_cast<std::uint64_t>(engine::ai_snapshot(*engine).comment_days) * 86'400'000;
    std::vector<std::string> names;
    if (auto table = sites::sites_snapshot(*engine)) names = sites::site_names(*table);
    auto work = [names = std::move(names), resolved_cutoff = at > keep ? at - keep : 0,
                 gone_cutoff = at > gone_site_comment_ms ? at - gone_site_comment_ms : 0](store::Connection& conn) {
        return prune_comments_job(conn, names, resolved_cutoff, gone_cutoff);
    };
    auto removed = co_await store::call_store(*store_of(*engine), std::move(work));
    if (!removed) log::warn("wyvel_core::reviews", "couldn't clear out old review comments", {{"error", removed.error().text()}});
}

} // namespace

std::function<asio::awaitable<void>(std::int64_t now_ms)> comment_retention(std::weak_ptr<engine::Engine> engine) {
    return [engine](std::int64_t now) { return prune_step(engine, now); };
}

} // namespace wyvel::reviews
