#include "core/runtimes/php/installs/php_swap.hpp"

#include "core/base/log.hpp"
#include "core/base/runtime.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

namespace wyvel::runtimes::php {
namespace {

// Anything at the path, links followed.
bool exists_followed(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const std::error_code lost_job = std::make_error_code(std::errc::operation_canceled);

asio::awaitable<std::error_code> rename_once(fs::path from, fs::path to, RenameFn rename) {
    auto work = [from, to, rename] { return rename(from, to); };
    auto done = co_await run_blocking(std::move(work));
    co_return done ? *done : lost_job;
}

} // namespace

downloads::InstallError php_in_use_error(std::string_view minor) {
    return downloads::unavailable(fmt::format("PHP {} is in use by another program. Close it, then try again.", minor))
        .error();
}

asio::awaitable<std::error_code> rename_with_retry(fs::path from, fs::path to, SwapRetry retry) {
    for (unsigned left = retry.retries;; --left) {
        auto error = co_await rename_once(from, to, retry.rename);
        if (!error || left == 0) co_return error;
        co_await sleep_for(retry.pause);
    }
}

asio::awaitable<std::error_code> remove_dir_with_retry(fs::path folder, SwapRetry retry) {
    for (unsigned left = retry.retries;; --left) {
        auto work = [folder, remove = retry.remove_all] { return remove(folder); };
        auto done = co_await run_blocking(std::move(work));
        std::error_code error = done ? *done : lost_job;
        if (!error || error == std::errc::no_such_file_or_directory || left == 0)
            co_return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
        co_await sleep_for(retry.pause);
    }
}

asio::awaitable<downloads::InstallResult<void>> restore_unfinished_php_swap(std::string minor, fs::path version_dir,
                                                                            fs::path aside_dir, SwapRetry retry) {
    if (exists_followed(version_dir) || !is_folder(aside_dir)) co_return downloads::InstallResult<void>{};
    log::info("php", "putting back PHP from an unfinished swap", {{"php", minor}});
    auto error = co_await rename_with_retry(aside_dir, version_dir, retry);
    if (!error) co_return downloads::InstallResult<void>{};
    log::warn("php", "couldn't put back PHP from an unfinished swap", {{"php", minor}, {"error", error.message()}});
    co_return std::unexpected(php_in_use_error(minor));
}

asio::awaitable<downloads::InstallResult<void>> put_php_in_place(std::string minor, fs::path version_dir,
                                                                 fs::path staging_dir, fs::path aside_dir,
                                                                 SwapRetry retry) {
    const bool installed = exists_followed(version_dir);
    if (installed) {
        if (auto aside = co_await rename_with_retry(version_dir, aside_dir, retry)) {
            log::warn("php", "couldn't move the installed PHP aside", {{"php", minor}, {"error", aside.message()}});
            auto work = [staging_dir, remove = retry.remove_all] { remove(staging_dir); };
            co_await run_blocking(std::move(work));
            co_return std::unexpected(php_in_use_error(minor));
        }
    }
    auto moved = co_await rename_with_retry(staging_dir, version_dir, retry);
    if (!moved) {
        auto work = [aside_dir, remove = retry.remove_all] { remove(aside_dir); };
        co_await run_blocking(std::move(work));
        co_return downloads::InstallResult<void>{};
    }
    if (installed) {
        if (auto back = co_await rename_with_retry(aside_dir, version_dir, retry)) {
            log::warn("php", "couldn't put the installed PHP back",
                      {{"php", minor}, {"error", back.message()}, {"swap_error", moved.message()}});
            co_return downloads::unavailable(
                fmt::format("PHP {0} couldn't be replaced, and the version that was installed couldn't be put back. "
                            "Close any program using PHP {0}, then install it again from Runtimes.",
                            minor));
        }
    }
    co_return downloads::io_failure(version_dir, moved.message());
}

} // namespace wyvel::runtimes::php
