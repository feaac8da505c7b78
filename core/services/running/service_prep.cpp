#include "core/services/running/service_prep.hpp"

#include "core/base/error.hpp"
#include "core/base/log.hpp"
#include "core/base/runtime.hpp"
#include "core/base/utf8.hpp"
#include "core/running/command.hpp"
#include "core/supervisor/supervisor.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <stop_token>
#include <system_error>
#include <utility>

namespace wyvel::services {
namespace {

namespace fs = std::filesystem;

// Set-up programs print a few kilobytes; this only bounds a runaway one.
constexpr std::size_t max_setup_output = 4 * 1024 * 1024;

constexpr std::string_view missing_library_marker = "error while loading shared libraries";

// True when the entry is there, and also when it can't be looked at: a folder we can't see
// into is not one we may conclude holds nothing.
bool present(const fs::path& path, bool want_folder) {
    std::error_code ec;
    auto st = fs::status(path, ec);
    if (ec) return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
    if (!fs::exists(st)) return false;
    return !want_folder || fs::is_directory(st);
}

std::string clear_failed(const fs::path& folder, std::string_view label, std::string_view program,
                         std::string_view error) {
    return fmt::format("Couldn't clear the {} data folder an earlier try left ({}): {}. If {} is still running "
                       "from that try, end it (for example with `pkill -x {}`), then start {} again.",
                       label, folder.string(), error, program, program, label);
}

Status clear_now(const fs::path& folder, const std::string& label, const std::string& program, ServiceKind kind,
                 std::int64_t at_s) try {
    std::error_code ec;
    auto st = fs::symlink_status(folder, ec);
    if (ec == std::errc::no_such_file_or_directory || (!ec && !fs::exists(st))) return {};
    if (holds_database(folder, kind)) {
        auto aside = set_aside_folder(folder, at_s);
        if (!aside) {
            auto code = aside.error().code();
            return fail(clear_failed(folder, label, program, code ? code.message() : aside.error().message()));
        }
        log::warn("services", "data folder without marker holds a database, set aside",
                  {{"folder", folder.string()}, {"moved_to", aside->string()}});
        return {};
    }
    fs::remove_all(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(clear_failed(folder, label, program, ec.message()));
    return {};
} catch (const std::exception& e) {
    return fail(clear_failed(folder, label, program, e.what()));
}

std::string minutes_text(std::chrono::milliseconds limit) {
    if (limit.count() > 0 && limit % std::chrono::minutes(1) == std::chrono::milliseconds(0)) {
        auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
        return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
    }
    return running::seconds_text(limit) + " seconds";
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// "prog: error while loading shared libraries: libpq.so.5: cannot open shared object file: ..."
// gives "libpq.so.5".
std::string missing_library(std::string_view err) {
    auto at = err.find(missing_library_marker);
    if (at == std::string_view::npos) return {};
    auto rest = err.substr(at + missing_library_marker.size());
    if (!rest.starts_with(':')) return {};
    rest.remove_prefix(1);
    rest = rest.substr(0, std::min(rest.find(':'), rest.find('\n')));
    return trim(rest);
}

std::optional<std::string> setup_outcome(const Result<running::CommandOutput>& ran, const std::string& program,
                                         std::chrono::milliseconds limit) {
    if (!ran) {
        if (ran.error().code() == running::timed_out_code)
            return fmt::format("it didn't finish within {}, so it was stopped", minutes_text(limit));
        return ran.error().message();
    }
    const auto& out = *ran;
    if (out.status == 0) return std::nullopt;
    auto err = utf8_lossy(out.stderr_bytes);
    if (out.status == 127) {
        auto library = missing_library(err);
        if (!library.empty())
            return fmt::format("It couldn't start because a shared library it needs is missing: {}. Reinstall the "
                               "package that provides {}, then start it again.",
                               library, program);
    }
    auto text = trim(err);
    if (!text.empty()) return text;
    // The runner reports a death by signal N as 128 + N, as a shell does.
    if (out.status > 128 && out.status <= 128 + 64) return fmt::format("it exited (signal {})", out.status - 128);
    return fmt::format("it exited ({})", platform::exit_code_text(out.status));
}

} // namespace

bool holds_database(const fs::path& data_folder, ServiceKind kind) {
    return std::ranges::any_of(catalogue_entry(kind).database_markers,
                               [&](const DataMarker& marker) { return present(data_folder / marker.name, marker.folder); });
}

Result<fs::path> set_aside_folder(const fs::path& folder, std::int64_t at_s) {
    fs::path from = folder.has_filename() ? folder : folder.parent_path();
    std::time_t t = static_cast<std::time_t>(std::max<std::int64_t>(at_s, 0));
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const auto base = fmt::format("{}.set-aside-{}", from.filename().string(), stamp);
    for (int n = 1; n <= 1000; ++n) {
        auto to = from.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        int e = errno;
        if (e == EEXIST) continue;
        if (e != EINVAL) return fail(system_error(from.string(), std::error_code(e, std::generic_category())));
        // A file system without the no-replace flag: look first (lstat, so a dangling link counts).
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) continue;
        if (::rename(from.c_str(), to.c_str()) == 0) return to;
        return fail(system_error(from.string(), std::error_code(errno, std::generic_category())));
    }
    return fail(Error(fmt::format("{}: no free name to set it aside", from.string()),
                      std::make_error_code(std::errc::file_exists)));
}

asio::awaitable<Status> clear_data_folder(fs::path data_folder, std::string label, std::string program,
                                          ServiceKind kind) {
    const auto at_s = static_cast<std::int64_t>(std::time(nullptr));
    auto work = [data_folder, label, program, kind, at_s] { return clear_now(data_folder, label, program, kind, at_s); };
    co_return co_await run_blocking(std::move(work));
}

asio::awaitable<std::optional<std::string>> run_setup_command(platform::SpawnRequest command,
                                                              std::chrono::milliseconds limit) {
    const auto program = fs::path(command.program).filename().string();
    // A daemon that stops ends the set-up program rather than waiting for it: the wait would
    // outlast the shutdown's limit, and the start would go on after it.
    auto stop = std::make_shared<std::stop_source>();
    auto slot = (co_await asio::this_coro::cancellation_state).slot();
    if (slot.is_connected()) slot.assign([stop](asio::cancellation_type) { stop->request_stop(); });
    auto work = [command = std::move(command), limit, token = stop->get_token()] {
        return running::run_command_with_cancel(command, limit, max_setup_output, nullptr, token);
    };
    auto ran = co_await run_blocking(std::move(work));
    if (slot.is_connected()) slot.clear();
    co_return setup_outcome(ran, program, limit);
}

asio::awaitable<void> stop_php_servers(std::shared_ptr<supervisor::Supervisor> supervisor) {
    for (const auto& process : supervisor->list_processes()) {
        if (!process.key.starts_with("php:")) continue;
        try {
            co_await supervisor::stop_named_process(supervisor, process.key);
        } catch (const std::exception& e) {
            log::warn("services", "couldn't stop php server", {{"key", process.key}, {"error", e.what()}});
        }
    }
}

} // namespace wyvel::services
