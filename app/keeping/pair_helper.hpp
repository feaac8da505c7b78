#pragma once
// Keeps the pair helper running while the daemon's state says a call needs one, and its one-shot
// questions (devices, permissions).

#include "app/keeping/kept_helpers.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wyvel::app {

inline constexpr std::string_view pair_helper_name = "wyvel_pair";

// What one state record says about the call.
struct PairCall {
    bool present = false;       // `pair` is an object
    bool on = false;            // and not "failed" or "ended"
    bool wants_helper = false;  // guest "in"/"waiting", host "live"/"connecting"
    bool helper_connected = false;
};
PairCall read_pair_call(const nlohmann::json& state);

struct PairHelper {
    StartBudget budget;
    HelperSlot slot;
    std::atomic<bool> in_call{false};
    std::atomic<bool> ending_call{false};
    // Where the helper is looked for; tests give their own.
    std::function<std::optional<std::filesystem::path>()> locate;
    std::function<HelperClock::time_point()> now = [] { return HelperClock::now(); };
};

// One pass over a state record; `sync_bar(on)` then brings the call bar in line. Never fails.
void follow_pair_state(PairHelper& helper, const nlohmann::json& state, const std::function<void(bool on)>& sync_bar);

// wyvel_pair in the app's own folder.
std::optional<std::filesystem::path> pair_helper_exe_path();

// The arguments of a one-shot question, or the refusal: "permissions" takes only the three kinds.
std::expected<std::vector<std::string>, std::string> pair_permissions_args(const std::optional<std::string>& request);

// Runs the pair helper once; a missing helper says to reinstall.
std::expected<nlohmann::json, std::string> run_pair_helper(const std::optional<std::filesystem::path>& program,
                                                           std::vector<std::string> args);

// A chosen picture's bytes in base64, at most 10 MiB of them.
std::expected<std::string, std::string> read_picture(const std::filesystem::path& path);

} // namespace wyvel::app
