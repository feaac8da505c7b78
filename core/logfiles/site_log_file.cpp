#include "core/logfiles/site_log_file.hpp"

#include "core/sites/folders/link_folder.hpp"
#include "core/sites/site.hpp"

#include <fmt/format.h>

#include <thread>

namespace wyvel::logfiles {
namespace {

constexpr auto retry_pause = std::chrono::milliseconds(100);

engine::EngineError error_of(const LogFileError& error, const std::string& domain, const std::string& path) {
    if (std::holds_alternative<NotLogFile>(error)) {
        return engine::EngineError::invalid(fmt::format("That isn't one of {}'s log files.", domain));
    }
    const auto& failed = std::get<ReadFailure>(error);
    if (failed.missing) {
        return engine::EngineError::missing(
            fmt::format("{} isn't there. The app creates it when it writes to its log.", path));
    }
    return engine::EngineError::other(fmt::format("Couldn't read {}: {}", failed.file, failed.error));
}

} // namespace

asio::awaitable<engine::EngineResult<LogFilePage>> site_log_file(std::shared_ptr<engine::Engine> engine,
                                                                 std::string source, std::optional<Cursor> cursor,
                                                                 std::size_t limit) {
    auto parsed = parse_file_source(source);
    if (!parsed) {
        co_return std::unexpected(engine::EngineError::invalid(fmt::format(
            "{} isn't a log file. File sources look like file:shop:storage/logs/laravel.log.", source)));
    }
    auto site = sites::site_by_name(*engine, parsed->first);
    if (!site) co_return std::unexpected(std::move(site.error()));
    auto read = [name = site->name, folder = site->folder, path = parsed->second, cursor, limit] {
        if (!cursor) return read_log_tail(name, folder, path, limit);
        auto page = read_log_since(name, folder, path, *cursor, limit);
        if (page || !std::holds_alternative<ReadFailure>(page.error())) return page;
        std::this_thread::sleep_for(retry_pause);
        return read_log_since(name, folder, path, *cursor, limit);
    };
    auto page = co_await run_blocking(std::move(read));
    if (!page) co_return std::unexpected(engine::EngineError::other(page.error().message()));
    if (!*page) co_return std::unexpected(error_of(page->error(), site->domain, parsed->second));
    co_return std::move(**page);
}

} // namespace wyvel::logfiles
