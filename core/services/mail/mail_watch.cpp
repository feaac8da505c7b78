#include "core/services/mail/mail_watch.hpp"

#include "core/api/event.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/operations.hpp"
#include "core/services/board.hpp"
#include "core/services/catalogue.hpp"
#include "core/services/mail/mail.hpp"
#include "core/services/service_state.hpp"
#include "core/base/time.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/services/services_of.hpp"
#include "core/sites/site_registry.hpp"
#include "core/supervisor/supervisor.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::services {
namespace {

constexpr std::uint32_t listed_messages = 100;

std::string_view without_full_stop(std::string_view text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

// One poll: nothing when the catcher isn't running or doesn't answer with a listing.
asio::awaitable<void> poll_mail(std::shared_ptr<engine::Engine> engine) {
    if (!supervisor_of(*engine) || supervisor_of(*engine)->process_status("service:mail").kind !=
                                       supervisor::ProcessStatus::Kind::running) {
        co_return;
    }
    auto client = running_mail_client(*engine);
    if (!client) co_return;
    MailRequest request{MailMethod::get, "/messages?limit=" + std::to_string(listed_messages), std::nullopt};
    auto answer = co_await mail_api_call(std::move(*client), std::move(request));
    if (!answer || !answer->is_object()) co_return;
    mail_apply_list(*engine, mail_list_from(*answer));
}

struct MailGroup {
    std::optional<std::string> site;
    std::vector<const MailItem*> messages;
};

// New messages by the site their inbox names, in the order of each group's first message.
std::vector<MailGroup> group_by_site(const engine::Engine& engine, const std::vector<const MailItem*>& fresh) {
    const auto table = sites::sites_snapshot(engine);
    std::vector<MailGroup> groups;
    for (const auto* message : fresh) {
        std::optional<std::string> site;
        if (std::ranges::any_of(*table, [&](const sites::Site& s) { return s.name == message->inbox; }))
            site = message->inbox;
        auto group = std::ranges::find_if(groups, [&](const MailGroup& g) { return g.site == site; });
        if (group == groups.end()) group = groups.insert(groups.end(), MailGroup{std::move(site), {}});
        group->messages.push_back(message);
    }
    return groups;
}

void post_new_mail_notices(engine::Engine& engine, const std::vector<const MailItem*>& fresh) {
    for (const auto& group : group_by_site(engine, fresh)) {
        const auto host = group.site ? engine::site_host(engine, *group.site) : std::string();
        const auto key = "mail:" + group.site.value_or("");
        // A notice still showing takes the new messages into its number.
        const auto earlier = engine::recent_notification_count(engine, key, now_ms());
        auto notice = engine::notify_new_mail(group.site, host, group.messages.size() + earlier,
                                              group.messages.front()->subject);
        notice.count = static_cast<std::uint32_t>(group.messages.size());
        engine::raise_notification(engine, std::move(notice));
    }
}

} // namespace

namespace {

// Why the catcher has no port. For a catcher that is on, the start's failure says it.
std::string mail_not_running_cause(const engine::Engine& engine, const supervisor::ProcessStatus& status) {
    auto service = find_service(engine, "mail");
    if (!service || !service->enabled) return std::string(mail_not_running_text);
    if (auto reason = unavailable_reason(service->kind(), service->version, this_system()))
        return fmt::format("Mail can't run on this computer: {}.", without_full_stop(*reason));
    auto detail = progress_text(engine, "mail");
    if (!detail && !status.message.empty()) detail = status.message;
    if (!detail) return "Mail is on but isn't running yet. Try again in a moment, or look at its log on the Services screen.";
    return fmt::format("Mail is on but isn't running: {}. Fix that, then start Mail again on the Services screen.",
                       without_full_stop(*detail));
}

} // namespace

Result<MailClient> running_mail_client(const engine::Engine& engine) {
    using Kind = supervisor::ProcessStatus::Kind;
    std::optional<std::uint16_t> port;
    // The port stays booked after a stop; only a catcher that runs (or is on its way) has one.
    const auto status = supervisor_of(engine) ? supervisor_of(engine)->process_status("service:mail")
                                              : supervisor::ProcessStatus::stopped();
    if (status.kind == Kind::starting || status.kind == Kind::running || status.kind == Kind::restarting) {
        auto& book = services_of(engine)->book;
        std::lock_guard lock(book.admin_ports_lock);
        if (auto it = book.admin_ports.find("mail"); it != book.admin_ports.end()) port = it->second;
    }
    if (!port) return fail(mail_not_running_cause(engine, status));
    return mail_service_address(port);
}

void mail_apply_list(engine::Engine& engine, MailList list) {
    auto& board = *services_of(engine);
    std::set<std::string> ids;
    for (const auto& message : list.messages) ids.insert(message.id);
    std::vector<const MailItem*> fresh;
    {
        std::lock_guard lock(board.seen_mail_lock);
        if (board.seen_mail) {
            for (const auto& message : list.messages) {
                if (!board.seen_mail->contains(message.id)) fresh.push_back(&message);
            }
        }
        board.seen_mail = std::move(ids);
    }
    if (!fresh.empty()) post_new_mail_notices(engine, fresh);
    {
        std::lock_guard lock(board.caught_mail_lock);
        if (board.caught_mail == list) return;
        board.caught_mail = std::move(list);
    }
    engine::emit_state_changed(engine);
}

asio::awaitable<void> mail_counts_watcher(std::weak_ptr<engine::Engine> weak) {
    for (;;) {
        std::chrono::milliseconds pause{};
        if (auto engine = weak.lock()) pause = services_of(*engine)->mail_poll_pause;
        else co_return;
        co_await sleep_for(pause);
        auto engine = weak.lock();
        if (!engine) co_return;
        co_await poll_mail(std::move(engine));
    }
}

} // namespace wyvel::services
