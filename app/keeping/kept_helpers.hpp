#pragma once
// The helper programs the app keeps running beside itself (the pair and voice helpers): a budget
// of starts, the one process slot, their logs, stopping them, and running one once for an answer.

#include "core/platform/child_process.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wyvel::app {

using HelperClock = std::chrono::steady_clock;

// At most 3 start attempts in any 60 s; failed attempts count too.
class StartBudget {
public:
    // Records an attempt at `now` and answers true, or answers false when the budget is used up.
    bool take(HelperClock::time_point now);

private:
    std::mutex lock_;
    std::deque<HelperClock::time_point> starts_;
};

// The helper this app started and hasn't seen exit; it owns the write end of the helper's
// standard input, whose closing tells the helper the app has gone.
struct HelperSlot {
    std::mutex lock;
    std::optional<platform::SpawnedChild> child;
};

// Forgets the recorded helper when it has exited (or asking fails). Call with the slot's lock held.
void forget_exited_helper(HelperSlot& slot);

// Opens the log for appending; one over 5 MiB is first moved aside to "<name>.log.1".
std::expected<platform::UniqueFd, std::string> rotate_helper_log(const std::filesystem::path& log);

// Starts `program` with no arguments, `env` added, standard input a pipe the app keeps, output to
// /dev/null and errors to `logs_dir/log_name` (or /dev/null when the log can't be opened).
Result<platform::SpawnedChild> start_kept_helper(const std::filesystem::path& program,
                                                 std::vector<std::pair<std::string, std::string>> env,
                                                 const std::optional<std::filesystem::path>& logs_dir,
                                                 const std::string& log_name);

// On a thread of its own: optionally closes the helper's input first, gives it `grace` to leave,
// then kills it and reaps it.
void stop_helper_later(platform::SpawnedChild child, bool close_input_first,
                       std::chrono::milliseconds grace = std::chrono::seconds(3));
// Kills and reaps at once (the app is exiting).
void stop_helper_now(HelperSlot& slot);

// The logs folder of the data directory, created; nothing when it can't be had.
std::optional<std::filesystem::path> helper_logs_dir();

// Runs a helper once and reads what it prints as one JSON value. A helper that hasn't ended
// after `limit` is killed and the run fails with a sentence naming `what`.
std::expected<nlohmann::json, std::string> run_helper_once(const std::filesystem::path& program, std::vector<std::string> args,
                                                           const std::string& what,
                                                           std::chrono::milliseconds limit = std::chrono::seconds(10));

// "permissions", and "--request={kind}" when one of `kinds` is asked for; another is refused with
// "unknown permission {request}".
std::expected<std::vector<std::string>, std::string> permissions_args(const std::optional<std::string>& request,
                                                                      std::initializer_list<std::string_view> kinds);

} // namespace wyvel::app
