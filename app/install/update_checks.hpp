#pragma once
// Whether a newer Quenlo is offered: the signed manifest read from the update server, the outcome
// kept for the settings screen, and the checks made about once a day.

#include "core/base/runtime.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace wyvel::app {

struct UpdateStatus {
    std::string current;
    std::optional<std::string> available;
    std::optional<std::string> notes;
    std::optional<std::int64_t> last_checked_ms;
};
nlohmann::json update_status_value(const UpdateStatus& status);

// Where updates come from: the manifest's address and the key every manifest is signed with.
struct UpdateSource {
    std::string manifest_url;
    std::string public_key_b64;  // the minisign public-key file, in base64
};
UpdateSource update_source();

inline constexpr std::string_view bad_update_signature =
    "Quenlo refused an update whose signature doesn't match Quenlo's key. Keep this version, and get the next one from Quenlo's "
    "download page.";

struct UpdateOffer {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
};

// The manifest ({"version", "notes"?, "url"}) once its minisign signature is good; an offer only
// for a version newer than `current`.
std::expected<std::optional<UpdateOffer>, std::string> read_update_manifest(std::string_view manifest, std::string_view signature,
                                                                           const std::string& public_key_b64,
                                                                           std::string_view current);

// 24 hours varied by up to 15 % either way, from the nanoseconds part of the clock.
std::int64_t daily_interval_ms(std::int64_t nanoseconds_part);

// "checkForUpdates" of the settings; true when they can't be read.
bool update_checks_enabled();

struct Updates {
    std::mutex status_lock;
    UpdateStatus status;
    std::mutex notified_lock;
    std::set<std::string> notified;
    std::mutex next_lock;
    std::optional<std::int64_t> next_check_ms;
};

struct UpdateHooks {
    std::function<void(const std::string& body)> notify;
    std::function<void(const nlohmann::json& status)> emit;  // app-update to every window
};

// One check: fetches manifest and signature, stores and sends the outcome.
asio::awaitable<std::expected<UpdateStatus, std::string>> run_update_check(Updates& updates, UpdateHooks hooks);
// The stored outcome with the running version as `current`.
nlohmann::json current_update_status(Updates& updates);
// The file the app may replace with a newer build of itself: the AppImage it runs from. Nothing
// for a package or a build, where only the user's package manager or a new build updates it.
std::optional<std::filesystem::path> replaceable_app_file();

// Downloads the offered build, checks its minisign signature (the build's address with ".minisig")
// against Quenlo's key, and only then puts it in place of `target`.
asio::awaitable<std::expected<void, std::string>> install_update(UpdateOffer offer, std::filesystem::path target);

// The same for an app folder (see folder_update.hpp): the offered archive (.tar.gz), checked,
// unpacked beside the folder and swapped in for it.
asio::awaitable<std::expected<void, std::string>> install_folder_update(UpdateOffer offer, std::filesystem::path folder);

// The offer of a fresh check, for installing it.
asio::awaitable<std::expected<std::optional<UpdateOffer>, std::string>> fetch_update_offer(UpdateHooks hooks);

// Once a minute after start, then every 15 minutes: a check when one is due and checks are on.
asio::awaitable<void> schedule_update_checks(Updates& updates, UpdateHooks hooks);

} // namespace wyvel::app
