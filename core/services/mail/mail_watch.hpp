#pragma once
// Keeping the caught mail current for clients: a poll of the mail catcher while it runs, and the
// engine's record of what it last answered.

#include "core/base/runtime.hpp"
#include "core/services/mail/mail.hpp"

#include <memory>

namespace wyvel::engine {
struct Engine;
}

namespace wyvel::services {

// What every fresh listing of the catcher ends with: "New mail" notifications for the messages
// the last listing didn't hold (none for the first listing since start), grouped by the site their
// first tag names, then the listing becomes the engine's caught mail, announced when it changed.
void mail_apply_list(engine::Engine& engine, MailList list);

// The client for the mail catcher's web port while it runs; fails with the sentence users see when
// it doesn't run or has no port recorded: for a catcher that is on, why it doesn't run.
Result<MailClient> running_mail_client(const engine::Engine& engine);

// Polls the newest 100 messages while the mail service runs, one poll a pause after the last one
// ended; a failed poll changes nothing. Ends once the engine is gone.
asio::awaitable<void> mail_counts_watcher(std::weak_ptr<engine::Engine> weak);

} // namespace wyvel::services
