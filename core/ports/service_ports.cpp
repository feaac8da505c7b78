#include "core/ports/service_ports.hpp"

#include "core/ports/companion_port.hpp"
#include "core/ports/free_port.hpp"
#include "core/ports/port_owner.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace wyvel::ports {
namespace {

bool port_usable(std::uint16_t port, std::span<const std::uint16_t> taken) {
    if (std::find(taken.begin(), taken.end(), port) != taken.end()) return false;
    return try_bind_tcp("127.0.0.1", port) && try_bind_tcp("0.0.0.0", port);
}

} // namespace

Result<std::uint16_t> next_free_service_port(std::string_view kind, std::uint16_t default_port,
                                             int companion_offset, std::span<const std::uint16_t> taken) {
    auto companion = [&](std::uint16_t port) {
        return companion_offset == 0 ? std::nullopt : companion_port(port, companion_offset);
    };
    // Pairs never overlap when the search steps past the companion.
    const std::uint32_t step = companion(default_port) ? 2 : 1;
    for (std::uint32_t base = default_port; base <= 65535; base += step) {
        auto port = static_cast<std::uint16_t>(base);
        if (!port_usable(port, taken)) continue;
        if (auto second = companion(port); second && !port_usable(*second, taken)) continue;
        return port;
    }
    return fail(Error(fmt::format("There's no free port for {} from {} up. Stop the apps listening on those ports "
                                  "and try again.",
                                  kind, default_port),
                      std::make_error_code(std::errc::address_in_use)));
}

std::uint16_t chosen_web_port(ServiceBook& book, std::string_view service_id) {
    std::lock_guard lock(book.admin_ports_lock);
    if (auto it = book.admin_ports.find(service_id); it != book.admin_ports.end()) return it->second;
    std::uint16_t admin = book.mail_web_port.load();
    if (admin == 0) admin = default_mail_web_port;
    if (port_holder(admin)) {
        if (auto free = free_local_port()) admin = *free;
    }
    book.admin_ports.emplace(std::string(service_id), admin);
    return admin;
}

boost::asio::awaitable<KeyedLock::Guard> service_start_lock(ServiceBook& book, std::filesystem::path data_folder) {
    co_return co_await book.start_locks.lock(data_folder.string());
}

PostgisBegin begin_postgis_add(ServiceBook& book, std::string_view service_id, bool mark) {
    {
        std::lock_guard lock(book.postgis_busy_lock);
        if (book.postgis_busy.contains(service_id)) return PostgisBegin::running;
        if (!mark) return PostgisBegin::not_marked;
        book.postgis_busy.emplace(service_id);
    }
    {
        std::lock_guard lock(book.postgis_outcomes_lock);
        if (auto it = book.postgis_outcomes.find(service_id); it != book.postgis_outcomes.end()) {
            book.postgis_outcomes.erase(it);
        }
    }
    return PostgisBegin::marked;
}

void finish_postgis_add(ServiceBook& book, std::string_view service_id, std::optional<std::string> error) {
    {
        std::lock_guard lock(book.postgis_outcomes_lock);
        book.postgis_outcomes.insert_or_assign(std::string(service_id), std::move(error));
    }
    {
        std::lock_guard lock(book.postgis_busy_lock);
        if (auto it = book.postgis_busy.find(service_id); it != book.postgis_busy.end()) book.postgis_busy.erase(it);
    }
    book.postgis_finished.notify_waiters();
}

std::optional<std::optional<std::string>> postgis_add_outcome(const ServiceBook& book, std::string_view service_id) {
    std::lock_guard lock(book.postgis_outcomes_lock);
    auto it = book.postgis_outcomes.find(service_id);
    if (it == book.postgis_outcomes.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> service_unavailable_error(std::string_view display_name,
                                                     std::optional<std::string_view> reason) {
    if (!reason) return std::nullopt;
    auto text = *reason;
    while (text.ends_with('.')) text.remove_suffix(1);
    return fmt::format("{} can't run here: {}.", display_name, text);
}

std::vector<std::string> typesense_args(const std::filesystem::path& data_folder, std::uint16_t port) {
    return {"--data-dir",
            data_folder.string(),
            "--api-address",
            "127.0.0.1",
            "--api-port",
            std::to_string(port),
            "--peering-address",
            "127.0.0.1",
            "--peering-port",
            std::to_string(port == 0 ? 0 : port - 1)};
}

std::string option_with_path(std::string_view option, const std::filesystem::path& path) {
    return fmt::format("{}={}", option, path.native());
}

std::filesystem::path proj_data_folder(const std::filesystem::path& program) {
    auto base = program.parent_path().parent_path();
    if (base.empty()) base = ".";
    return base / "share" / "proj";
}

} // namespace wyvel::ports
