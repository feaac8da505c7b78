#include "core/terminals/terminals_start.hpp"

#include "core/api/event.hpp"
#include "core/engine/engine_access.hpp"
#include "core/engine/notification_builders.hpp"
#include "core/engine/operations.hpp"
#include "core/sites/site_registry.hpp"
#include "core/terminals/terminal_registry.hpp"
#include "core/terminals/terminal_saving.hpp"
#include "core/terminals/terminals_of.hpp"

#include <cstdlib>

namespace wyvel::terminals {
namespace {

// The site's host name for a notification; its plain name when the site is gone.
std::string site_host(const engine::Engine& engine, const std::string& site) {
    for (const auto& s : *sites::sites_snapshot(engine)) {
        if (s.name == site) return s.domain;
    }
    return site;
}

void announce(const std::weak_ptr<engine::Engine>& weak, Notice notice) {
    auto engine = weak.lock();
    if (!engine) return;
    if (auto* attention = std::get_if<AttentionNotice>(&notice)) {
        const auto& info = attention->info;
        engine::raise_notification(
            *engine, engine::notify_terminal(info.site, site_host(*engine, info.site), info.id, info.title, attention->text));
        return;
    }
    std::visit(
        [&](auto& event) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(event)>, AttentionNotice>)
                events_of(*engine)->send(api::Event(std::move(event)));
        },
        notice);
}

} // namespace

void start_terminals(const std::shared_ptr<engine::Engine>& engine) {
    std::optional<store::StoreHandle> store;
    if (store_of(*engine)) store = *store_of(*engine);
    auto registry = load_terminals(data_dir_of(*engine) / "terminals", std::move(store));
    registry->announce = [weak = std::weak_ptr<engine::Engine>(engine)](Notice notice) { announce(weak, std::move(notice)); };
    // Tests choose bash or zsh whatever the user's login shell is.
    if (const char* shell = std::getenv("WYVEL_TERMINAL_SHELL"); shell && *shell) registry->shell_override = {shell, "-l"};
    site_name_followers_of(*engine).push_back([weak = std::weak_ptr<TerminalRegistry>(registry)](
                                              const std::string& from, const std::optional<std::string>& to) {
        auto held = weak.lock();
        if (!held) return;
        if (to) move_site_terminals(*held, from, *to);
        else close_site_terminals(*held, from);
    });
    terminals_of(*engine) = std::move(registry);
}

asio::awaitable<void> refresh_terminal_folders(std::weak_ptr<TerminalRegistry> registry, std::chrono::milliseconds every) {
    for (;;) {
        co_await sleep_for(every);
        auto held = registry.lock();
        if (!held) co_return;
        auto look = [held] { refresh_activity(*held); };
        held.reset();
        co_await run_blocking(std::move(look));
    }
}

asio::awaitable<void> save_output_loop(std::weak_ptr<TerminalRegistry> registry, std::chrono::milliseconds every) {
    for (;;) {
        co_await sleep_for(every);
        auto held = registry.lock();
        if (!held) co_return;
        auto save = [held] { save_terminal_output(*held, false); };
        held.reset();
        co_await run_blocking(std::move(save));
    }
}

asio::awaitable<void> stop_terminals(std::shared_ptr<engine::Engine> engine) {
    if (!terminals_of(*engine)) co_return;
    auto stop = [registry = terminals_of(*engine)] {
        registry->stopping = true;
        save_terminals(*registry);
        save_terminal_output(*registry, true);
        hang_up_all(*registry);
    };
    co_await run_blocking(std::move(stop));
}

} // namespace wyvel::terminals
