#include "core/services/mail_watch.hpp"

#include "core/api/event.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/operations.hpp"
#include "core/services/board.hpp"
#include "core/services/mail.hpp"
#include "core/services/service_answers.hpp"
#include "core/services/service_state.hpp"
#include "core/supervisor/supervisor.hpp"

#include <algorithm>

namespace wyvel::services {
namespace {

constexpr std::uint32_t listed_messages = 100;

std::optional<std::uint64_t> count_member(const nlohmann::json& answer, const char* name) {
    auto it = answer.find(name);
    if (it == answer.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// One poll: nothing when the catcher isn't running or doesn't answer with a listing.
asio::awaitable<void> poll_mail(std::shared_ptr<engine::Engine> engine) {
    if (!engine->supervisor ||
        engine->supervisor->process_status("service:mail").kind != supervisor::ProcessStatus::Kind::running) {
        co_return;
    }
    auto service = find_service(*engine, "mail");
    if (!service) co_return;
    auto client = mail_service_address(service_listen_port(*engine, *service));
    if (!client) co_return;
    MailRequest request{MailMethod::get, "/messages?limit=" + std::to_string(listed_messages), std::nullopt};
    auto answer = co_await mail_api_call(std::move(*client), std::move(request));
    if (!answer || !answer->is_object()) co_return;
    std::vector<MailItem> messages;
    if (auto list = answer->find("messages"); list != answer->end() && list->is_array()) {
        for (const auto& message : *list) messages.push_back(mail_item_from(message));
    }
    record_mail_listing(*engine, std::move(messages), count_member(*answer, "total"), count_member(*answer, "unread"));
}

} // namespace

void record_mail_listing(engine::Engine& engine, std::vector<MailItem> messages, std::optional<std::uint64_t> total,
                         std::optional<std::uint64_t> unread) {
    (void)total;  // clients are shown the listing and the unread count only
    CaughtMail next;
    next.unread = unread.value_or(static_cast<std::uint64_t>(
        std::count_if(messages.begin(), messages.end(), [](const MailItem& m) { return !m.read; })));
    next.messages = std::move(messages);
    {
        std::lock_guard lock(engine.services->caught_mail_lock);
        if (engine.services->caught_mail == next) return;
        engine.services->caught_mail = std::move(next);
    }
    engine::emit_state_changed(engine);
}

asio::awaitable<void> mail_counts_watcher(std::weak_ptr<engine::Engine> weak) {
    for (;;) {
        std::chrono::milliseconds pause{};
        if (auto engine = weak.lock()) pause = engine->services->mail_poll_pause;
        else co_return;
        co_await sleep_for(pause);
        auto engine = weak.lock();
        if (!engine) co_return;
        co_await poll_mail(std::move(engine));
    }
}

} // namespace wyvel::services
