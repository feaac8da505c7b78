#include "app/keeping/kept_helpers.hpp"

#include "core/client/endpoint.hpp"
#include "core/running/command.hpp"

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace wyvel::app {

namespace fs = std::filesystem;

bool StartBudget::take(HelperClock::time_point now) {
    std::lock_guard lock(lock_);
    while (!starts_.empty() && now - starts_.front() >= std::chrono::seconds(60)) starts_.pop_front();
    if (starts_.size() >= 3) return false;
    starts_.push_back(now);
    return true;
}

void forget_exited_helper(HelperSlot& slot) {
    if (!slot.child) return;
    auto exited = platform::try_reap(slot.child->pidfd.get());
    if (!exited || *exited) slot.child.reset();
}

std::expected<platform::UniqueFd, std::string> rotate_helper_log(const fs::path& log) {
    std::error_code ec;
    const auto size = fs::file_size(log, ec);
    if (!ec && size > 5u * 1024 * 1024) {
        fs::path old = log;
        old.replace_extension("log.1");
        fs::rename(log, old, ec);  // a failed move keeps appending to the big one
    }
    platform::UniqueFd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    return fd;
}

std::optional<fs::path> helper_logs_dir() {
    auto data = client::data_dir();
    if (!data) return std::nullopt;
    std::error_code ec;
    fs::create_directories(*data / "logs", ec);
    if (ec) return std::nullopt;
    return *data / "logs";
}

Result<platform::SpawnedChild> start_kept_helper(const fs::path& program, std::vector<std::pair<std::string, std::string>> env,
                                                 const std::optional<fs::path>& logs_dir, const std::string& log_name) {
    platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    std::optional<platform::UniqueFd> log;
    if (logs_dir) {
        if (auto opened = rotate_helper_log(*logs_dir / log_name)) log = std::move(*opened);
    }
    platform::SpawnRequest request;
    request.program = program.string();
    request.env = std::move(env);
    request.pipe_stdin = true;
    request.out_to = null.get();
    request.err_to = log ? log->get() : null.get();
    return platform::spawn_child(request);
}

namespace {

void end_and_reap(platform::SpawnedChild& child) {
    auto exited = platform::try_reap(child.pidfd.get());
    if (exited && *exited) return;
    platform::kill_process_tree(child.pid);
    while (true) {
        auto done = platform::try_reap(child.pidfd.get());
        if (!done || *done) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

void stop_helper_later(platform::SpawnedChild child, bool close_input_first, std::chrono::milliseconds grace) {
    if (close_input_first) child.in = platform::UniqueFd();
    auto owned = std::make_shared<platform::SpawnedChild>(std::move(child));
    try {
        std::thread([owned, grace] {
            std::this_thread::sleep_for(grace);
            end_and_reap(*owned);
        }).detach();
    } catch (const std::system_error&) {
        end_and_reap(*owned);  // no thread to wait on
    }
}

void stop_helper_now(HelperSlot& slot) {
    std::lock_guard lock(slot.lock);
    if (slot.child) end_and_reap(*slot.child);
    slot.child.reset();
}

std::expected<nlohmann::json, std::string> run_helper_once(const fs::path& program, std::vector<std::string> args,
                                                           const std::string& what, std::chrono::milliseconds limit) {
    platform::SpawnRequest request;
    request.program = program.string();
    request.args = std::move(args);
    auto ran = running::run_command_with_timeout(request, limit, std::size_t(16) << 20);
    if (!ran) {
        if (ran.error().code() == running::timed_out_code)
            return std::unexpected(fmt::format("{} didn't answer within {} seconds. Try again.", what,
                                               running::seconds_text(limit)));
        return std::unexpected(ran.error().message());
    }
    try {
        return nlohmann::json::parse(ran->stdout_bytes);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<std::vector<std::string>, std::string> permissions_args(const std::optional<std::string>& request,
                                                                      std::initializer_list<std::string_view> kinds) {
    std::vector<std::string> args{"permissions"};
    if (!request) return args;
    if (std::find(kinds.begin(), kinds.end(), *request) == kinds.end()) return std::unexpected("unknown permission " + *request);
    args.push_back("--request=" + *request);
    return args;
}

} // namespace wyvel::app
