#pragma once
// Installing a listed build of a PHP line: downloaded and unpacked beside the line's folder,
// proved to start, and only then swapped in for the installed build, whose servers are stopped
// first. Also what the listing offers for installed lines (updates, Quenlo's rebuilt builds).

#include "core/base/task_group.hpp"
#include "core/downloads/http_client.hpp"
#include "core/downloads/install_error.hpp"
#include "core/runtimes/php/php_layout.hpp"
#include "core/runtimes/php/installs/php_releases.hpp"
#include "core/runtimes/php/installs/php_swap.hpp"
#include "core/runtimes/runtime_update.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::engine {
struct Engine;
}
namespace wyvel::supervisor {
class Supervisor;
}

namespace wyvel::runtimes::php {

// What every install of a PHP line shares. Tests shorten its waits.
struct PhpInstaller {
    std::shared_ptr<PhpReleaseSource> releases = std::make_shared<PhpReleaseSource>();
    SwapRetry retry;
    std::chrono::milliseconds start_limit{std::chrono::seconds(20)};
    std::chrono::seconds rebuilt_period{43200};
    // The servers stopped before a swap; none in tests that run no servers.
    std::weak_ptr<supervisor::Supervisor> supervisor;
};

// A fraction of the install done, 0 to 1.
using PhpProgress = std::function<void(float)>;

// Installs `release` as the line's build. The caller holds the line's install lock; a failure
// before the swap leaves the installed build as it was.
asio::awaitable<downloads::InstallResult<void>> install_php_version(std::shared_ptr<PhpState> state, std::string minor,
                                                                    PhpRelease release, downloads::HttpClient client,
                                                                    PhpProgress progress);

// Installs the line from the build the listing offers for it ("No PHP 8.4 build for linux/x86_64"
// when it offers none). The caller holds the line's install lock and found the line missing.
asio::awaitable<downloads::InstallResult<void>> install_listed_php(std::shared_ptr<PhpState> state, std::string minor,
                                                                   PhpProgress progress);

// Puts back every line's unfinished swap, each under its line's lock; what can't be put back is
// logged and left for the line's next install.
asio::awaitable<void> restore_php_swaps(std::shared_ptr<PhpState> state);

struct PhpVersionEntry {
    std::string minor;
    bool installed = false;
    std::optional<std::string> version; // VERSION, else the listed release's version
    std::optional<std::string> unavailable;  // why it can't be installed here, when that is known
};
// One entry per known line, newest first, from the files and the kept listing (nothing is read
// from the network). A line that isn't installed is unavailable when its packaged programs are
// missing and no listed build can bring it (a listing not read yet still may).
std::vector<PhpVersionEntry> php_version_list(const PhpState& state);
// Why the line can't run on this computer, with the packages that would bring it and the lines
// that are here; none when it is installed or can be installed.
std::optional<std::string> php_line_unavailable(const PhpState& state, std::string_view minor);

// Whether `release` is Quenlo's rebuilt build of exactly the installed version, with other
// archives than those the installed build came from (`archives`: its ARCHIVES, if read).
bool php_rebuild_available(const PhpRelease& release, const std::optional<std::string>& installed,
                           const std::optional<std::string>& archives);
// The update the listing offers for an installed line: a newer version, or the rebuilt build.
std::optional<RuntimeUpdate> php_update_entry(const PhpState& state, std::string_view minor,
                                              const PhpRelease& release);

// The updates the listing, read afresh, offers for the installed lines; none without any line
// installed (and then nothing is read). A failure is the listing's sentence.
asio::awaitable<std::expected<std::vector<RuntimeUpdate>, std::string>> php_updates(std::shared_ptr<PhpState> state);

// Brings an installed line to the build the listing offers when that is newer or Quenlo's
// rebuilt build of it; true when a build was installed. Takes the line's install lock.
asio::awaitable<downloads::InstallResult<bool>> update_php_line(std::shared_ptr<PhpState> state, std::string minor,
                                                                PhpProgress progress);

// Replaces every installed line whose listed release is Quenlo's rebuilt build of the installed
// version; returns the lines replaced. The first failure ends the run.
asio::awaitable<downloads::InstallResult<std::vector<std::string>>> replace_with_rebuilt_php(
    std::shared_ptr<PhpState> state);

// At once and then every `rebuilt_period` while the engine lives: the rebuilt-build replacement,
// the replaced lines' servers stopped and a state event.
asio::awaitable<void> run_rebuilt_php_checks(std::weak_ptr<engine::Engine> engine);

// Installs the configured default PHP line in the background of `tasks` when it is missing;
// returns at once. A failed install is only logged: the next start tries again.
void ensure_default_php_at_start(std::shared_ptr<engine::Engine> engine, asio::any_io_executor executor,
                                 TaskGroup& tasks);

} // namespace wyvel::runtimes::php
