#pragma once
// Keeping the caught mail current for clients: a poll of the mail catcher while it runs, and the
// engine's record of what it last answered.

#include "core/base/runtime.hpp"
#include "core/services/mail_item.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

// Makes the listing the engine's caught mail and announces the state when it changed. Without an
// unread count, the unread messages of the listing are counted.
void record_mail_listing(engine::Engine& engine, std::vector<MailItem> messages, std::optional<std::uint64_t> total,
                         std::optional<std::uint64_t> unread);

// Polls the newest 100 messages while the mail service runs, one poll a pause after the last one
// ended; a failed poll changes nothing. Ends once the engine is gone.
asio::awaitable<void> mail_counts_watcher(std::weak_ptr<engine::Engine> weak);

} // namespace wyvel::services
