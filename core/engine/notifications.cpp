#include "core/engine/notifications.hpp"

#include <algorithm>
#include <limits>

namespace wyvel::engine {

namespace {

// An unread entry, or one read only a moment ago, takes in a repeat of its key.
bool folds(const Notification& entry, std::int64_t now_ms) {
    return !entry.read || now_ms - static_cast<std::int64_t>(entry.at_ms) <= notification_fold_ms;
}

} // namespace

std::uint32_t NotificationList::recent_count(std::string_view key, std::int64_t now_ms) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (keys_[i] == key && folds(items_[i], now_ms)) return items_[i].count;
    }
    return 0;
}

std::optional<Notification> NotificationList::raise(NotificationInput input, config::Level level,
                                                    std::int64_t now_ms) {
    if (level == config::Level::off) return std::nullopt;
    const std::uint32_t added = std::max<std::uint32_t>(input.count, 1);

    Notification next;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const auto& old = items_[i];
        if (keys_[i] != input.key || !folds(old, now_ms)) continue;
        next.id = old.id;
        const std::uint64_t sum = std::uint64_t{old.count} + added;
        next.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    if (next.id.empty()) {
        next.id = "n-" + std::to_string(next_id_++);
        next.count = added;
    }
    next.at_ms = static_cast<std::uint64_t>(now_ms);
    next.category = input.category;
    next.site = std::move(input.site);
    next.lamp = input.lamp;
    next.text = std::move(input.text);
    next.detail = std::move(input.detail);
    next.actions = std::move(input.actions);
    next.read = false;
    next.level = level;

    items_.push_front(next);
    keys_.push_front(std::move(input.key));
    while (items_.size() > max_notifications) {
        items_.pop_back();
        keys_.pop_back();
    }
    return next;
}

std::size_t NotificationList::unread() const {
    return static_cast<std::size_t>(std::count_if(items_.begin(), items_.end(), [](const auto& n) { return !n.read; }));
}

bool NotificationList::mark_read(const std::string& id) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& n) { return n.id == id; });
    if (it == items_.end()) return false;
    it->read = true;
    return true;
}

bool NotificationList::mark_read(const std::optional<std::vector<std::string>>& ids,
                                 const std::optional<std::string>& site) {
    bool changed = false;
    for (auto& n : items_) {
        bool chosen = ids ? std::find(ids->begin(), ids->end(), n.id) != ids->end() : !site || n.site == site;
        if (chosen && !n.read) {
            n.read = true;
            changed = true;
        }
    }
    return changed;
}

bool NotificationList::clear(const std::optional<std::string>& site) {
    const std::size_t before = items_.size();
    for (std::size_t i = items_.size(); i-- > 0;) {
        if (site && items_[i].site != site) continue;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return items_.size() != before;
}

bool NotificationList::remove(const std::string& id) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& n) { return n.id == id; });
    if (it == items_.end()) return false;
    keys_.erase(keys_.begin() + (it - items_.begin()));
    items_.erase(it);
    return true;
}

bool SeenKeys::first_seen(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (keys_.size() > max_keys) keys_.clear();
    return keys_.insert(key).second;
}

} // namespace wyvel::engine
