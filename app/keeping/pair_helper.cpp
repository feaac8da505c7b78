#include "app/keeping/pair_helper.hpp"

#include "app/keeping/daemon_keeper.hpp"
#include "core/base/text/base64.hpp"
#include "core/base/log.hpp"

#include <fstream>

namespace wyvel::app {

namespace {

constexpr std::string_view log_target = "quenlo_app";

} // namespace

PairCall read_pair_call(const nlohmann::json& state) {
    PairCall call;
    if (!state.is_object()) return call;
    auto pair = state.find("pair");
    if (pair == state.end() || !pair->is_object()) return call;
    call.present = true;
    auto st = pair->find("state");
    const bool state_text = st != pair->end() && st->is_string();
    const std::string s = state_text ? st->get<std::string>() : std::string();
    call.on = !state_text || (s != "failed" && s != "ended");
    auto role = pair->find("role");
    if (state_text && role != pair->end() && role->is_string()) {
        const std::string r = role->get<std::string>();
        call.wants_helper = (r == "guest" && (s == "in" || s == "waiting")) || (r == "host" && (s == "live" || s == "connecting"));
    }
    auto connected = pair->find("helper");
    call.helper_connected = connected != pair->end() && connected->is_boolean() && connected->get<bool>();
    return call;
}

std::optional<std::filesystem::path> pair_helper_exe_path() { return program_beside_app(pair_helper_name); }

namespace {

void start_pair_helper(PairHelper& helper) {
    if (!helper.budget.take(helper.now())) return;
    auto program = helper.locate ? helper.locate() : pair_helper_exe_path();
    if (!program) {
        log::warn(log_target, "the pairing helper isn't next to the app");
        return;
    }
    auto started = start_kept_helper(*program, {{"WYVEL_PAIR_APP_PIPE", "1"}}, helper_logs_dir(), "pair-helper.log");
    if (!started) {
        log::warn(log_target, "couldn't start the pairing helper", {{"error", started.error().message()}});
        return;
    }
    log::info(log_target, "started the pairing helper", {{"pid", started->pid}});
    helper.slot.child = std::move(*started);
}

} // namespace

void follow_pair_state(PairHelper& helper, const nlohmann::json& state, const std::function<void(bool on)>& sync_bar) {
    const PairCall call = read_pair_call(state);
    helper.in_call.store(call.on);
    {
        std::lock_guard lock(helper.slot.lock);
        forget_exited_helper(helper.slot);
        if (call.wants_helper && !helper.slot.child && !call.helper_connected) start_pair_helper(helper);
        // A call that is over but still shown keeps its helper; only no call at all stops it.
        if (!call.present && helper.slot.child) {
            auto child = std::move(*helper.slot.child);
            helper.slot.child.reset();
            stop_helper_later(std::move(child), false);
        }
    }
    if (sync_bar) sync_bar(call.on);
}

std::expected<std::vector<std::string>, std::string> pair_permissions_args(const std::optional<std::string>& request) {
    return permissions_args(request, {"microphone", "camera", "accessibility"});
}

std::expected<nlohmann::json, std::string> run_pair_helper(const std::optional<std::filesystem::path>& program,
                                                           std::vector<std::string> args) {
    if (!program) return std::unexpected(std::string("The pairing helper isn't installed with Quenlo. Reinstall Quenlo."));
    return run_helper_once(*program, std::move(args), "The pairing helper");
}

std::expected<std::string, std::string> read_picture(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("Quenlo can't open that picture: " + std::error_code(errno, std::generic_category()).message());
    constexpr std::size_t limit = 10u * 1024 * 1024 + 1;
    std::string bytes(limit, '\0');
    in.read(bytes.data(), std::streamsize(limit));
    if (in.bad()) return std::unexpected("Quenlo can't read that picture: " + std::error_code(errno, std::generic_category()).message());
    bytes.resize(std::size_t(in.gcount()));
    if (bytes.size() == limit) return std::unexpected(std::string("That picture is over 10 MB. Choose a smaller one."));
    return base64_encode(bytes);
}

} // namespace wyvel::app
