#pragma once
// Putting a new build of a PHP line in place of the installed one, and putting the old build back
// when a swap was cut short. A line's folder is never changed in place: the new build waits in
// "<minor>.download", the installed one goes aside to "<minor>.old" while the two renames run.

#include "core/downloads/install_error.hpp"
#include "core/runtimes/installers/install_steps.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace wyvel::runtimes::php {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// How often a rename or a removal is tried while another program holds the files. Tests replace
// the file operations to make them fail.
struct SwapRetry {
    unsigned retries = 20;
    std::chrono::milliseconds pause{100};
    RenameFn rename = rename_path;
    std::function<std::error_code(const fs::path&)> remove_all = [](const fs::path& folder) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return ec;
    };
};

// "PHP {} is in use by another program. Close it, then try again."
downloads::InstallError php_in_use_error(std::string_view minor);

// Up to retries + 1 attempts, `pause` apart; the last attempt's error.
asio::awaitable<std::error_code> rename_with_retry(fs::path from, fs::path to, SwapRetry retry = {});
// A folder already gone counts as removed; other errors are retried like a rename.
asio::awaitable<std::error_code> remove_dir_with_retry(fs::path folder, SwapRetry retry = {});

// When the line has no folder but its aside folder is there, a swap was cut short: the aside
// folder goes back. Fails only when it can't, with php_in_use_error.
asio::awaitable<downloads::InstallResult<void>> restore_unfinished_php_swap(std::string minor, fs::path version_dir,
                                                                            fs::path aside_dir, SwapRetry retry = {});

// Installed folder aside, staging folder in, aside folder removed; the installed build goes back
// when the new one can't take its place, and a failure to put it back is reported as such.
asio::awaitable<downloads::InstallResult<void>> put_php_in_place(std::string minor, fs::path version_dir,
                                                                 fs::path staging_dir, fs::path aside_dir,
                                                                 SwapRetry retry = {});

} // namespace wyvel::runtimes::php
