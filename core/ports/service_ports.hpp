#pragma once
// Small decisions of a service start: the port a new service gets, the second port beside its
// main one, one start at a time per service, the PostGIS additions in progress, and a few pieces
// of service command lines.

#include "core/base/result.hpp"
#include "core/base/async/keyed_lock.hpp"
#include "core/ports/service_book.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::ports {

// Used when the book has no mail web port.
inline constexpr std::uint16_t default_mail_web_port = 8025;

// The first base port from `default_port` up whose ports (the base, and its companion
// `companion_offset` away unless that is 0) are all outside `taken` and bind on 127.0.0.1 and on
// 0.0.0.0. Blocks (bind tests). Fails, naming the kind, when the ports run out.
Result<std::uint16_t> next_free_service_port(std::string_view kind, std::uint16_t default_port,
                                             int companion_offset, std::span<const std::uint16_t> taken);

// The mail catcher's web port for a service id: chosen once and kept; the book's own unless
// something holds it, then a free one. Blocks for the holder test.
std::uint16_t chosen_web_port(ServiceBook& book, std::string_view service_id);

// Held across a whole start of the service whose data folder this is.
boost::asio::awaitable<KeyedLock::Guard> service_start_lock(ServiceBook& book, std::filesystem::path data_folder);

enum class PostgisBegin {
    running = 0,     // an addition for the id is already running
    marked = 1,      // it was not running and is now marked as running
    not_marked = 2,  // it was not running and `mark` was clear
};

// Checks, and with `mark` claims, the PostGIS addition of a service. Claiming forgets the last
// outcome; the caller announces the change.
PostgisBegin begin_postgis_add(ServiceBook& book, std::string_view service_id, bool mark);
// Ends the addition: records its outcome (none: success) and wakes the waiters.
void finish_postgis_add(ServiceBook& book, std::string_view service_id, std::optional<std::string> error);
// How the last addition ended: nothing when none ended since the last began; an inner none: success.
std::optional<std::optional<std::string>> postgis_add_outcome(const ServiceBook& book, std::string_view service_id);

// "{display name} can't run here: {reason}." when the services code knows a reason.
std::optional<std::string> service_unavailable_error(std::string_view display_name,
                                                     std::optional<std::string_view> reason);

std::vector<std::string> typesense_args(const std::filesystem::path& data_folder, std::uint16_t port);

// "{option}={path}", for tools that take a path glued to an option.
std::string option_with_path(std::string_view option, const std::filesystem::path& path);

// The PROJ data folder of a PostgreSQL install: share/proj beside the program's bin folder.
std::filesystem::path proj_data_folder(const std::filesystem::path& program);

} // namespace wyvel::ports
