#pragma once
// Where each PHP minor line lives under the data directory, and the PHP record the engine keeps:
// settings copies, caches and the server table. Every PHP path is built here.

#include "core/base/async/keyed_lock.hpp"
#include "core/base/result.hpp"
#include "core/config/php_settings.hpp"
#include "core/engine/composer_cache.hpp"
#include "core/runtimes/php/servers/server_files.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace wyvel::runtimes::php {

namespace fs = std::filesystem;

// Where a PHP server listens: always a Unix socket in a private folder. FastCGI has no
// authentication, so a loopback port would let any local account run PHP as this user.
using PhpServerAddress = fs::path;

// Where listed builds come from and how installs of them run (php_install.hpp).
struct PhpInstaller;
std::shared_ptr<PhpInstaller> make_php_installer();
class ServerSlots;

// Newest first; "8.6" is the preview line.
inline constexpr std::array<std::string_view, 7> php_minor_versions = {"8.6", "8.5", "8.4", "8.3",
                                                                       "8.2", "8.1", "8.0"};

// Whether `minor` may become a folder name: one of the known lines.
bool is_known_minor(std::string_view minor);

struct PhpState {
    explicit PhpState(fs::path data_dir) : data_dir(std::move(data_dir)) {}

    fs::path data_dir;
    fs::path ca_bundle;  // handed to openssl and curl in php.ini

    mutable std::mutex settings_lock;
    config::PhpSettings settings;
    config::XdebugSettings xdebug;
    std::optional<std::uint16_t> mail_port;

    // The engine's composer.json choices, which a new install empties.
    std::shared_ptr<engine::ComposerCache> composer = std::make_shared<engine::ComposerCache>();

    // What `php -m` listed per line (none: the run failed), so checks don't start PHP each time.
    struct ModuleList {
        std::chrono::steady_clock::time_point taken;
        std::optional<std::set<std::string>> modules;
    };
    std::mutex modules_lock;
    std::unordered_map<std::string, ModuleList> modules;
    std::chrono::milliseconds modules_fresh{60000};

    // The server slots of each "<version>[:debug]" and the address kept by each server name.
    std::mutex pools_lock;
    std::unordered_map<std::string, std::shared_ptr<ServerSlots>> pools;
    std::mutex ports_lock;
    std::unordered_map<std::string, PhpServerAddress> addresses;
    // What each running server name was started with, so a request skips the supervisor's check.
    std::unordered_map<std::string, ServerFiles> launched;
    std::atomic<std::uint64_t> server_starts{0};  // names that got an address
    // What the servers of each line start with, between requests.
    ServerFilesCache server_files;

    // One install per line.
    KeyedLock installs;
    std::shared_ptr<PhpInstaller> installer = make_php_installer();
};

// Paths: the minor is not checked here; callers pass known lines.
fs::path php_version_dir(const PhpState& state, std::string_view minor);
fs::path php_exe_path(const PhpState& state, std::string_view minor);
fs::path php_cgi_path(const PhpState& state, std::string_view minor);
// The line's extension folder: a link to the packaged one for a system install.
fs::path php_ext_dir(const PhpState& state, std::string_view minor);
// (staging, set aside): "<minor>.download" and "<minor>.old" beside the version folder.
std::pair<fs::path, fs::path> php_download_dir(const PhpState& state, std::string_view minor);
fs::path xdebug_dll_path(const fs::path& folder);
// generated/php/<minor>: PHPRC of every PHP process of the line.
fs::path php_generated_dir(const PhpState& state, std::string_view minor);

// Where PHP takes a path that may hold no ':' (php-cgi's -b reads one as host and port,
// PHP_INI_SCAN_DIR as a separator): `entry` in the run folder when its path there has none and
// fits in `limit` bytes, else in a private folder of the temporary folder (or of /tmp) named from
// the data directory, made 0700 and refused with a sentence when it isn't the user's own. Blocks.
Result<fs::path> php_colon_free_path(const PhpState& state, std::string_view entry, std::size_t limit);

// php and php-cgi are both files (links count by their target).
bool php_version_installed(const PhpState& state, std::string_view minor);
bool any_php_installed(const PhpState& state);
// VERSION of the line, trimmed; none when it can't be read.
std::optional<std::string> read_php_version_file(const PhpState& state, std::string_view minor);

} // namespace wyvel::runtimes::php
