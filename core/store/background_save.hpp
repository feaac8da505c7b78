#pragma once
// Writes nobody waits for: the in-memory state is already changed, and the store only mirrors it.
// A failed write is logged and forgotten; the next save of the same thing writes its state then.

#include "core/store/store_handle.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

namespace wyvel::store {

namespace detail {
void log_save_failure(std::string_view what, const StoreError& error);
void log_save_not_posted(std::string_view what);
} // namespace detail

// Hands `write(conn)` (answering StoreStatus) to the database thread and returns at once.
// `what` names what is saved ("the terminals") and must outlive the job: pass a literal.
// The write owns everything it needs; several statements go in one transaction
// (sqlite::run_in_transaction).
template <class W>
void save_in_background(const StoreHandle& store, std::string_view what, W write) {
    auto job = [what, write = std::move(write)](Connection* conn) mutable {
        StoreStatus result = conn ? StoreStatus(write(*conn)) : store_fail(StoreError::closed());
        if (!result) detail::log_save_failure(what, result.error());
    };
    if (!post_store_job(store, StoreJob(std::move(job)))) detail::log_save_not_posted(what);
}

} // namespace wyvel::store
