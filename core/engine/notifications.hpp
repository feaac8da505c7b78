#pragma once
// Notifications the engine keeps in memory and lists over the API: what a subsystem hands in, and
// the list that folds repeats by key. The record clients read is in core/api/notification.hpp.

#include "core/api/notification.hpp"
#include "core/config/notification_levels.hpp"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace wyvel::engine {

using api::Notification;
using api::NotificationAction;
using api::NotificationLamp;

// What a builder hands to the engine; `key` names the thing it is about and is never written out.
struct NotificationInput {
    std::string text;
    std::vector<NotificationAction> actions;
    std::string key;
    std::optional<std::string> site;
    std::optional<std::string> detail;
    std::uint32_t count = 1;
    NotificationLamp lamp = NotificationLamp::warn;
    config::NotificationCategory category = config::NotificationCategory::processes;
};

inline constexpr std::size_t max_notifications = 200;
// A read notification raised again within this time folds into the same entry.
inline constexpr std::int64_t notification_fold_ms = 120000;

// The newest first. Not locked itself: the engine keeps it behind its own mutex.
class NotificationList {
public:
    // Records the input at `level`, folding it into an unread (or recently read) entry with the
    // same key. Returns the recorded notification; none when the level is off.
    std::optional<Notification> raise(NotificationInput input, config::Level level, std::int64_t now_ms);

    // Marks one notification read; false when no such id is listed.
    bool mark_read(const std::string& id);

    // Marks read the unread entries named by `ids`; without ids those of `site`; without either,
    // all. True when any entry changed.
    bool mark_read(const std::optional<std::vector<std::string>>& ids, const std::optional<std::string>& site);
    // Removes the entries of `site`, or all; true when the list got shorter.
    bool clear(const std::optional<std::string>& site);
    // Removes the entry with that id; true when there was one.
    bool remove(const std::string& id);

    // The count of the entry a new input with `key` would fold into at `now_ms`; 0 when none.
    std::uint32_t recent_count(std::string_view key, std::int64_t now_ms) const;

    const std::deque<Notification>& items() const { return items_; }
    std::size_t unread() const;

private:
    std::deque<Notification> items_;
    std::deque<std::string> keys_;  // beside items_, same order
    std::uint64_t next_id_ = 1;
};

// Keys the monitor acts on only once per daemon run.
class SeenKeys {
public:
    static constexpr std::size_t max_keys = 20000;
    // True when the key is new (and now recorded).
    bool first_seen(const std::string& key);

private:
    std::mutex mutex_;
    std::unordered_set<std::string> keys_;
};

// The engine's notifications and the monitor's seen keys, behind one lock.
struct NotificationBoard {
    mutable std::mutex lock;
    NotificationList list;
    SeenKeys seen_keys;
};

} // namespace wyvel::engine
